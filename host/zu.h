// The host's array interface: N-dimensional column-major arrays with a class
// code, struct arrays with named fields, and memory that lives for one call.
//
// Operations that allocate never return null: when memory cannot be had (or a
// call's memory limit would be passed) they end the current call with an error
// of the host's own identifier, exactly like the error functions do.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define ZU_API __attribute__((visibility("default")))

enum zuClassID : int {
  zuClassUnknown = 0,
  zuClassCell = 1,
  zuClassStruct = 2,
  zuClassLogical = 3,
  zuClassChar = 4,
  zuClassVoid = 5,
  zuClassDouble = 6,
  zuClassSingle = 7,
  zuClassInt8 = 8,
  zuClassUint8 = 9,
  zuClassInt16 = 10,
  zuClassUint16 = 11,
  zuClassInt32 = 12,
  zuClassUint32 = 13,
  zuClassInt64 = 14,
  zuClassUint64 = 15,
};

enum zuComplexity : int { zuReal = 0, zuComplex = 1 };

typedef bool zuLogical;

struct zuArray_tag;
typedef struct zuArray_tag zuArray;

// The array record. Fields are the host's business; the module only uses the
// accessor functions and get_dimensions().
struct ZU_API zuArray_tag {
  zuClassID classId = zuClassUnknown;
  std::vector<size_t> dims;  // at least two entries
  size_t elementSize = 0;
  size_t count = 0;                     // number of elements (struct: number of struct elements)
  void* data = nullptr;                 // element storage (null when count is 0)
  size_t dataBytes = 0;                 // bytes reserved for the storage
  bool hugeStorage = false;             // storage obtained with the large-array allocator
  bool lent = false;                    // data is the caller's, lent for the array's life
  std::vector<std::string> fieldNames;  // struct arrays only
  bool distinctFieldNames = false;      // no two fields share a name
  std::vector<zuArray*> fieldValues;    // count × fieldNames.size(), element-major
  zuArray* parent = nullptr;            // the struct that owns this array, if any
  uint64_t callId = 0;                  // the call that created it (0: outside any call)

  const size_t* get_dimensions() const { return dims.data(); }
};

extern "C" {

// Struct fields.
ZU_API zuArray* zuGetField_730(const zuArray* s, size_t index, const char* name);
ZU_API void zuSetField_730(zuArray* s, size_t index, const char* name, zuArray* value);
ZU_API int zuGetNumberOfFields(const zuArray* s);
ZU_API const char* zuGetFieldNameByNumber(const zuArray* s, int n);

// Scalars and tests.
ZU_API double zuGetScalar(const zuArray* a);
ZU_API bool zuIsEmpty(const zuArray* a);
ZU_API bool zuIsInf(double v);
ZU_API double zuGetNaN(void);

// Strings: a new terminated copy in call memory, or null for a non-char array.
ZU_API char* zuArrayToString(const zuArray* a);

// Call-scoped memory.
ZU_API void* zuMalloc(size_t n);
ZU_API void* zuCalloc(size_t n, size_t size);
ZU_API void zuFree(void* p);
// Like zuCalloc, but null instead of ending the call when the memory cannot be
// had or the call's memory limit would be passed: for buffers whose failure
// the caller handles itself.
ZU_API void* zuTryCalloc(size_t n, size_t size);
// Like zuTryCalloc, but the bytes are left as they come (not cleared): for
// buffers whose every byte the caller writes before it reads it.
ZU_API void* zuTryMalloc(size_t n);
// The running call's memory limit in bytes, 0 when it has none; and the bytes
// it may still take before the limit (SIZE_MAX without one).
ZU_API size_t zuGetMemoryLimit(void);
ZU_API size_t zuGetMemoryAvailable(void);

// Whether the host's user has asked to stop the running call (Ctrl-C): a
// module asks between units of work, on the call's thread, and then stops.
// Once it has said yes it says yes for the rest of the call. zuCheckInterrupt
// ends the call with "host:interrupted" instead of answering yes.
ZU_API bool zuInterruptPending(void);
ZU_API void zuCheckInterrupt(void);

// Creation.
ZU_API zuArray* zuCreateUninitNumericArray(size_t ndim, const size_t* dims, zuClassID classId,
                                           zuComplexity complexity);
ZU_API zuArray* zuCreateNumericArray(size_t ndim, const size_t* dims, zuClassID classId,
                                     zuComplexity complexity);
ZU_API zuArray* zuCreateLogicalArray_730(size_t ndim, const size_t* dims);
ZU_API zuArray* zuCreateDoubleMatrix_730(size_t m, size_t n, zuComplexity complexity);
ZU_API zuArray* zuCreateDoubleScalar(double v);
ZU_API zuArray* zuCreateString(const char* s);
ZU_API zuArray* zuCreateStructMatrix_730(size_t m, size_t n, int nfields, const char** names);
ZU_API void zuDestroyArray(zuArray* a);
// Hands the element storage of an array created outside any call (such as a
// returned result) to the caller, who releases it with zuReleaseTakenData;
// the array keeps its class and dimensions but no elements. Null when the
// array has no storage.
ZU_API void* zuTakeData(zuArray* a);
// A 1 × n uint8 array over n bytes the caller keeps: nothing is copied or
// charged, and destroying the array leaves the bytes alone. The host side
// of a call uses it to hand the module memory it already holds.
ZU_API zuArray* zuCreateLentBytes(const void* data, size_t n);
ZU_API void zuReleaseTakenData(void* data);

// Access.
ZU_API void* zuGetData(const zuArray* a);
ZU_API zuLogical* zuGetLogicals(const zuArray* a);
ZU_API zuClassID zuGetClassID(const zuArray* a);
ZU_API size_t zuGetNumberOfElements(const zuArray* a);
ZU_API size_t zuGetElementSize(const zuArray* a);
ZU_API size_t zuGetNumberOfDimensions_730(const zuArray* a);
ZU_API bool zuIsStruct(const zuArray* a);
ZU_API bool zuIsChar(const zuArray* a);
ZU_API bool zuIsNumeric(const zuArray* a);

// Errors: never return; they unwind to the host's call boundary.
[[noreturn]] ZU_API void zuVErrMsgIdAndTxt(const char* id, const char* fmt, va_list args);
[[noreturn]] ZU_API void zuErrMsgIdAndTxt(const char* id, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // extern "C"

// Element size in bytes of a numeric or logical class; 0 for the others.
ZU_API size_t zuElementSizeOfClass(zuClassID classId);
// The class's name as a numeric host spells it ("uint8", "logical", ...).
ZU_API const char* zuClassName(zuClassID classId);
