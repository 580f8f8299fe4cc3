// Arrays: creation, access, struct fields and destruction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/call_state.h"
#include "host/zu.h"

namespace {

// Numeric hosts drop trailing singleton dimensions beyond the second, and
// never have fewer than two.
std::vector<size_t> normalisedDims(size_t ndim, const size_t* dims) {
  // Leading and inner ones stay: 4 x 1 x 3 is kept, 4 x 3 x 1 x 1 becomes 4 x 3. A single
  // dimension 5 becomes 5 x 1, and no dimensions at all become 0 x 1, since the first pad is 0 and
  // the next 1.
  std::vector<size_t> d(dims, dims + ndim);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
  return d;
}

size_t elementCount(const std::vector<size_t>& dims) {
  size_t n = 1;
  for (size_t d : dims) {
    // Dividing the limit tells whether n * d would overflow before it is computed; a zero
    // dimension skips the division and makes the product 0.
    if (d != 0 && n > std::numeric_limits<size_t>::max() / d) {
      raiseHostError("host:arrayTooLarge",
                     "Requested array exceeds the maximum possible array size.");
    }
    n *= d;
  }
  return n;
}

// Enters a new array in the registry of live arrays and, during a call, in that call's own set.
// Outside any call callId stays 0, which zuTakeData requires.
zuArray* registerArray(zuArray* a) {
  liveArrays().add(a);
  if (CallState* call = activeCall()) {
    a->callId = call->id;
    call->arrays.insert(a);
  }
  return a;
}

// Dimensions without the trailing singletons past the second.
std::vector<size_t> trimmedDims(std::vector<size_t> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

std::string dimsText(const std::vector<size_t>& dims) {
  std::string text;
  for (size_t d : dims) text += (text.empty() ? "" : " x ") + std::to_string(d);
  return text;
}

// An array over memory the caller keeps: nothing is charged, and its
// destruction frees nothing.
zuArray* lentArray(zuClassID classId, std::vector<size_t> dims, void* data) {
  auto* a = new zuArray_tag();
  a->classId = classId;
  a->elementSize = zuElementSizeOfClass(classId);
  a->count = elementCount(dims);
  a->dims = std::move(dims);
  // An empty array holds a null pointer whatever memory was lent, as an empty array with its own
  // storage does.
  a->data = a->count ? data : nullptr;
  // This flag keeps zuDestroyArray from releasing the memory or its charge, and zuTakeData from
  // handing it on. dataBytes stays 0 because nothing was reserved.
  a->lent = true;
  return registerArray(a);
}

// The array over the call's result memory, when this is the array it is
// for; null when the call gave none or it is taken. The first array asked
// for must fit it.
zuArray* arrayOverResultMemory(zuClassID classId, const std::vector<size_t>& dims, bool zeroed) {
  CallState* call = activeCall();
  if (!call || !call->resultMemory || call->resultMemoryArray) return nullptr;
  const ResultMemory& memory = *call->resultMemory;
  // Both sides are trimmed, so a result asked for as 4 x 3 x 1 fits memory described as 4 x 3.
  const bool fits = classId == memory.classId && trimmedDims(dims) == trimmedDims(memory.dims);
  if (!fits) {
    // Once some array has fitted, a later one of another shape or class is an ordinary array;
    // before that, a mismatch is an error.
    if (call->resultMemoryOffered) return nullptr;
    raiseHostError("host:resultMemoryMismatch",
                   std::string("The result is a ") + dimsText(dims) + " " + zuClassName(classId) +
                       " array; the memory given is for a " + dimsText(memory.dims) + " " +
                       zuClassName(memory.classId) + " array.");
  }
  call->resultMemoryOffered = true;
  zuArray* a = lentArray(classId, dims, memory.data);
  // The size comes from the element count, as dataBytes is 0 for a lent array.
  if (zeroed && a->count) std::memset(a->data, 0, a->count * a->elementSize);
  call->resultMemoryArray = a;
  return a;
}

// Makes every array here except structs and those over lent bytes: first it tries the call's
// result memory, then it charges the call and allocates storage. With zeroed false the caller must
// write each element before it is read.
zuArray* createArray(zuClassID classId, std::vector<size_t> dims, bool zeroed) {
  // Strings never take the result memory, but any numeric or logical array may, even a scalar.
  // During a call given such memory, the first array of these classes must therefore be the result
  // itself.
  if (classId == zuClassLogical || (classId >= zuClassDouble && classId <= zuClassUint64)) {
    if (zuArray* lent = arrayOverResultMemory(classId, dims, zeroed)) return lent;
  }
  const size_t elementSize = zuElementSizeOfClass(classId);
  const size_t count = elementCount(dims);
  // The element count fitted size_t, but the byte count may not: with 8-byte elements the count
  // may be at most an eighth of the limit.
  if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize) {
    raiseHostError("host:arrayTooLarge",
                   "Requested array exceeds the maximum possible array size.");
  }
  const size_t bytes = count * elementSize;
  // The charge comes before the allocation, so the call's limit is applied before memory is taken;
  // a failed allocation gives the charge back below.
  chargeBytes(bytes);
  void* data = nullptr;
  if (bytes != 0) {
    data = allocateArrayStorage(bytes);
    if (!data) {
      releaseBytes(bytes);
      raiseOutOfMemory("an array", bytes);
    }
    if (zeroed) std::memset(data, 0, bytes);
  }
  auto* a = new zuArray_tag();
  a->classId = classId;
  a->dims = std::move(dims);
  a->elementSize = elementSize;
  a->count = count;
  a->data = data;
  a->dataBytes = bytes;
  return registerArray(a);
}

// Relies on the numeric class codes being contiguous, 6 to 15. Logical (3) and char (4) fall
// outside, so callers that accept logical test for it separately.
bool isNumericClass(zuClassID c) {
  return c >= zuClassDouble && c <= zuClassUint64;
}

// Integers of 64 bits beyond 2^53 may be rounded, as a double cannot hold them all.
template <typename T>
double firstAsDouble(const void* data) {
  return static_cast<double>(*static_cast<const T*>(data));
}

// An array leaves the registry as its destruction begins, so a stored parent or field pointer is
// tested here before it is followed.
bool isLive(const zuArray* a) {
  return a && liveArrays().contains(a);
}

// Where this thread last found a field: a struct is most often filled or
// read field by field in its own order, so the field asked for is nearly
// always the next one, or that one again. Only a guess, checked against the
// names: a struct freed since and another made at its address finds its
// fields as any other does. Per thread, so that calls on other threads
// share nothing. Only for structs whose fields have distinct names: of two
// of one name, the first is the one found.
struct FieldHint {
  const zuArray* s = nullptr;
  size_t field = 0;
};
thread_local FieldHint lastFound;

// The bounds test lets fieldNumber try the field after the last one found, even when that was the
// struct's final field.
bool namesField(const zuArray* s, size_t i, const char* name) {
  return i < s->fieldNames.size() && std::strcmp(s->fieldNames[i].c_str(), name) == 0;
}

// Gives the field's position, or -1 for a null argument, an array that is not a struct, or an
// unknown name.
int fieldNumber(const zuArray* s, const char* name) {
  if (!s || s->classId != zuClassStruct || !name) return -1;
  if (lastFound.s == s && s->distinctFieldNames) {
    // With fields a, b, c and a found last, asking for b matches at once at 1. Asking for b again
    // tries c at 2 first, then b at 1.
    for (size_t i : {lastFound.field + 1, lastFound.field}) {
      if (namesField(s, i, name)) {
        lastFound.field = i;
        return static_cast<int>(i);
      }
    }
  }
  // strcmp stops at the first byte that differs, which for field names is
  // nearly always the first; without the guess, a struct of n fields filled
  // by name would cost n²/2 comparisons.
  for (size_t i = 0; i < s->fieldNames.size(); ++i) {
    if (namesField(s, i, name)) {
      // A full search moves the hint to this struct, so the next lookups start from here; a failed
      // search leaves it alone.
      lastFound = {s, i};
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// Char elements take one byte, which zuCreateString and zuArrayToString rely on when they copy
// bytes. Structs give 0 here; zuGetElementSize answers for them itself.
size_t zuElementSizeOfClass(zuClassID c) {
  switch (c) {
    case zuClassLogical:
    case zuClassChar:
    case zuClassInt8:
    case zuClassUint8:
      return 1;
    case zuClassInt16:
    case zuClassUint16:
      return 2;
    case zuClassSingle:
    case zuClassInt32:
    case zuClassUint32:
      return 4;
    case zuClassDouble:
    case zuClassInt64:
    case zuClassUint64:
      return 8;
    default:
      return 0;
  }
}

const char* zuClassName(zuClassID c) {
  switch (c) {
    case zuClassCell:
      return "cell";
    case zuClassStruct:
      return "struct";
    case zuClassLogical:
      return "logical";
    case zuClassChar:
      return "char";
    case zuClassDouble:
      return "double";
    case zuClassSingle:
      return "single";
    case zuClassInt8:
      return "int8";
    case zuClassUint8:
      return "uint8";
    case zuClassInt16:
      return "int16";
    case zuClassUint16:
      return "uint16";
    case zuClassInt32:
      return "int32";
    case zuClassUint32:
      return "uint32";
    case zuClassInt64:
      return "int64";
    case zuClassUint64:
      return "uint64";
    default:
      return "unknown";
  }
}

extern "C" {

zuArray* zuCreateUninitNumericArray(size_t ndim, const size_t* dims, zuClassID classId,
                                    zuComplexity complexity) {
  // Complex arrays have no representation here, and char, cell and struct classes are refused too.
  if (complexity != zuReal || (!isNumericClass(classId) && classId != zuClassLogical)) {
    raiseHostError("host:invalidClass", "Only real numeric and logical arrays can be created.");
  }
  return createArray(classId, normalisedDims(ndim, dims), false);
}

zuArray* zuCreateNumericArray(size_t ndim, const size_t* dims, zuClassID classId,
                              zuComplexity complexity) {
  zuArray* a = zuCreateUninitNumericArray(ndim, dims, classId, complexity);
  if (a->data) std::memset(a->data, 0, a->dataBytes);
  return a;
}

zuArray* zuCreateLogicalArray_730(size_t ndim, const size_t* dims) {
  return createArray(zuClassLogical, normalisedDims(ndim, dims), true);
}

zuArray* zuCreateDoubleMatrix_730(size_t m, size_t n, zuComplexity complexity) {
  if (complexity != zuReal) {
    raiseHostError("host:invalidClass", "Only real numeric arrays can be created.");
  }
  // Two dimensions are already in normal form, so they are passed on as they are.
  return createArray(zuClassDouble, {m, n}, true);
}

zuArray* zuCreateDoubleScalar(double v) {
  // Clearing would be wasted, as the one element is written next; a 1 x 1 array always has storage
  // to write to.
  zuArray* a = createArray(zuClassDouble, {1, 1}, false);
  *static_cast<double*>(a->data) = v;
  return a;
}

zuArray* zuCreateString(const char* s) {
  const size_t n = s ? std::strlen(s) : 0;
  // Null or empty text gives a 0 x 0 array, "abc" a 1 x 3 one. The terminator is not stored;
  // zuArrayToString adds it again.
  zuArray* a = createArray(zuClassChar, {n == 0 ? 0u : 1u, n}, false);
  if (n) std::memcpy(a->data, s, n);
  return a;
}

zuArray* zuCreateStructMatrix_730(size_t m, size_t n, int nfields, const char** names) {
  std::vector<size_t> dims{m, n};
  const size_t count = elementCount(dims);
  if (nfields < 0) nfields = 0;
  const size_t slots = count * static_cast<size_t>(nfields);
  // Only the value slots are charged, not the names or the record. dataBytes keeps the same figure
  // so that zuDestroyArray gives back exactly this charge, while data stays null.
  chargeBytes(slots * sizeof(zuArray*));
  auto* a = new zuArray_tag();
  a->classId = zuClassStruct;
  a->dims = std::move(dims);
  a->count = count;
  a->dataBytes = slots * sizeof(zuArray*);
  for (int i = 0; i < nfields; ++i) a->fieldNames.emplace_back(names[i] ? names[i] : "");
  // A copy is sorted so that equal names become neighbours; the struct's own list keeps its order,
  // since positions in it are the field numbers.
  std::vector<std::string> sorted = a->fieldNames;
  std::sort(sorted.begin(), sorted.end());
  a->distinctFieldNames = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  // A field not yet set reads as null through zuGetField_730.
  a->fieldValues.assign(slots, nullptr);
  return registerArray(a);
}

// Destroys an array with everything it holds: it leaves its parent's slots, destroys its live
// field values in turn, then gives back its charge and storage.
void zuDestroyArray(zuArray* a) {
  // Taken out of the registry first: of two destroys of one array, on any
  // threads, only the one that removes it goes on.
  if (!a || !liveArrays().remove(a)) return;
  // The owner's slot is cleared so that it does not keep a pointer to a deleted array.
  if (zuArray* parent = a->parent; parent && isLive(parent)) {
    for (zuArray*& v : parent->fieldValues) {
      if (v == a) v = nullptr;
    }
  }
  for (zuArray* v : a->fieldValues) {
    if (v && isLive(v)) {
      // Detaching the child first spares it a search through this struct's slots, which are being
      // walked here.
      v->parent = nullptr;
      zuDestroyArray(v);
    }
  }
  CallState* call = activeCall();
  // Only the call that created the array was charged for it, so no other call is credited.
  if (call && a->callId == call->id) {
    call->arrays.erase(a);
    if (!a->lent) releaseBytes(a->dataBytes);
  }
  // With the result memory free again, a later array that fits may take it; resultMemoryOffered
  // stays set, so one that does not fit raises no error.
  if (call && call->resultMemoryArray == a) call->resultMemoryArray = nullptr;
  if (!a->lent) releaseArrayStorage(a->data);
  delete a;
}

zuArray* zuCreateLentBytes(const void* data, size_t n) {
  // Built directly rather than through createArray, so these bytes neither take the call's result
  // memory nor count as the first array asked for it.
  return lentArray(zuClassUint8, {1, n}, const_cast<void*>(data));
}

void* zuTakeData(zuArray* a) {
  // Storage still counted to a call, or lent by someone else, is not this array's to give away, so
  // both are refused with null.
  if (!isLive(a) || !a->data || a->callId != 0 || a->lent) return nullptr;
  void* data = a->data;
  // Forgetting the pointer keeps a later zuDestroyArray from releasing what the caller now owns.
  a->data = nullptr;
  a->dataBytes = 0;
  return data;
}

void zuReleaseTakenData(void* data) {
  // Taken storage came from allocateArrayStorage, so it goes back by the same route as in
  // zuDestroyArray, not through zuFree.
  releaseArrayStorage(data);
}

zuArray* zuGetField_730(const zuArray* s, size_t index, const char* name) {
  const int f = fieldNumber(s, name);
  if (f < 0 || index >= s->count) return nullptr;
  // Values lie element by element: with 3 fields, field 1 of element 2 is slot 2 * 3 + 1 = 7. The
  // value still belongs to the struct.
  return s->fieldValues[index * s->fieldNames.size() + static_cast<size_t>(f)];
}

// Stores the value and makes the struct its owner, so destroying the struct destroys it too; the
// value it replaces is destroyed at once.
void zuSetField_730(zuArray* s, size_t index, const char* name, zuArray* value) {
  const int f = fieldNumber(s, name);
  if (f < 0 || index >= s->count) {
    raiseHostError("host:noSuchField", "The struct has no such field or element.");
  }
  zuArray*& slot = s->fieldValues[index * s->fieldNames.size() + static_cast<size_t>(f)];
  // Storing the same array again must stop here, or it would be destroyed below as the old value.
  if (slot == value) return;
  zuArray* old = slot;
  slot = value;
  // The old value is destroyed only if it is live and still has this struct as its parent. Its
  // parent is cleared first, as the slot already holds the new value.
  if (old && isLive(old) && old->parent == s) {
    old->parent = nullptr;
    zuDestroyArray(old);
  }
  if (value) value->parent = s;
}

int zuGetNumberOfFields(const zuArray* s) {
  return s && s->classId == zuClassStruct ? static_cast<int>(s->fieldNames.size()) : 0;
}

const char* zuGetFieldNameByNumber(const zuArray* s, int n) {
  // The count is 0 for null and for arrays that are not structs, so this one test covers them too.
  // The name returned points into the struct.
  if (n < 0 || n >= zuGetNumberOfFields(s)) return nullptr;
  return s->fieldNames[static_cast<size_t>(n)].c_str();
}

double zuGetScalar(const zuArray* a) {
  if (!a || !(isNumericClass(a->classId) || a->classId == zuClassLogical)) {
    raiseHostError("host:notNumeric", "Expected a numeric value.");
  }
  // An empty array has no storage, so its first element must not be read.
  if (a->count == 0)
    raiseHostError("host:emptyValue", "Expected a scalar value, got an empty array.");
  switch (a->classId) {
    case zuClassDouble:
      return firstAsDouble<double>(a->data);
    case zuClassSingle:
      return firstAsDouble<float>(a->data);
    case zuClassInt8:
      return firstAsDouble<int8_t>(a->data);
    case zuClassUint8:
      return firstAsDouble<uint8_t>(a->data);
    case zuClassInt16:
      return firstAsDouble<int16_t>(a->data);
    case zuClassUint16:
      return firstAsDouble<uint16_t>(a->data);
    case zuClassInt32:
      return firstAsDouble<int32_t>(a->data);
    case zuClassUint32:
      return firstAsDouble<uint32_t>(a->data);
    case zuClassInt64:
      return firstAsDouble<int64_t>(a->data);
    case zuClassUint64:
      return firstAsDouble<uint64_t>(a->data);
    default:
      // Only logical reaches this case, as the test at the top lets through nothing else but the
      // numeric classes above.
      return *static_cast<const bool*>(a->data) ? 1.0 : 0.0;
  }
}

bool zuIsEmpty(const zuArray* a) {
  // The count is of elements, so a 1 x 1 struct without fields is not empty.
  return !a || a->count == 0;
}
bool zuIsInf(double v) {
  return std::isinf(v);
}
double zuGetNaN(void) {
  return std::numeric_limits<double>::quiet_NaN();
}

char* zuArrayToString(const zuArray* a) {
  if (!a || a->classId != zuClassChar) return nullptr;
  // zuMalloc ends the call when memory runs out, so null from this function means only that the
  // array was not char. An empty char array gives an empty string; several rows come out in column
  // order.
  char* s = static_cast<char*>(zuMalloc(a->count + 1));
  if (a->count) std::memcpy(s, a->data, a->count);
  s[a->count] = '\0';
  return s;
}

void* zuGetData(const zuArray* a) {
  // Null also for empty arrays and for structs, whose values are reached through their fields
  // instead.
  return a ? a->data : nullptr;
}
zuLogical* zuGetLogicals(const zuArray* a) {
  return a && a->classId == zuClassLogical ? static_cast<zuLogical*>(a->data) : nullptr;
}
zuClassID zuGetClassID(const zuArray* a) {
  return a ? a->classId : zuClassUnknown;
}
size_t zuGetNumberOfElements(const zuArray* a) {
  return a ? a->count : 0;
}
size_t zuGetElementSize(const zuArray* a) {
  if (!a) return 0;
  // A struct's elementSize is 0, so the size of one value slot is given instead.
  return a->classId == zuClassStruct ? sizeof(zuArray*) : a->elementSize;
}
size_t zuGetNumberOfDimensions_730(const zuArray* a) {
  return a ? a->dims.size() : 0;
}
bool zuIsStruct(const zuArray* a) {
  return a && a->classId == zuClassStruct;
}
bool zuIsChar(const zuArray* a) {
  return a && a->classId == zuClassChar;
}
bool zuIsNumeric(const zuArray* a) {
  return a && isNumericClass(a->classId);
}

}  // extern "C"
