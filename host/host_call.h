// The host side: run a module's entry point as a numeric host does, with
// call-scoped memory, a memory limit, and the error and warnings collected.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/vop.h"

struct HostMessage {
  std::string id;
  std::string message;
};

// What an error of the module or of the host throws. hostCall catches it at
// the call boundary; a host operation used outside any call (building a
// request, say) lets it reach its caller.
struct HostError {
  std::string id;
  std::string message;
};

// Where warnings go while a call runs. The default prints them as a host does.
using WarningSink = std::function<void(const HostMessage&)>;
ZU_API void printWarning(const HostMessage& w);

// Asked before each array or block of call memory is had, with its size in
// bytes; a message refuses it before anything is allocated. The call then
// ends with that error, except that zuTryCalloc and zuTryMalloc return null (their caller
// handles that as any allocation it cannot have). A host that runs calls
// without a memory limit sets one to refuse sizes no file can mean.
using AllocationGuard = std::function<std::optional<HostMessage>(size_t bytes)>;

// Memory of the caller's that receives the call's result in place: the
// first numeric or logical array the module creates is made over it when
// its class and dimensions are these (trailing singleton dimensions past the
// second aside), and refused ("host:resultMemoryMismatch") when they are
// not. The array is lent: it owns nothing, and destroying it (a module that
// starts its read again) leaves the memory for the next array that fits.
struct ResultMemory {
  void* data = nullptr;
  zuClassID classId = zuClassUnknown;
  std::vector<size_t> dims;
};

struct HostCallOptions {
  int resultCount = 3;
  size_t memoryLimit = 0;  // bytes the host may hand out in one call; 0: no limit
  WarningSink warningSink = printWarning;
  AllocationGuard allocationGuard;  // unset: only memoryLimit refuses
  // Asked, on the calling thread, whether the user wants the call stopped
  // (zuInterruptPending); unset: never. Cheap: a module asks between blocks.
  std::function<bool()> interrupted;
  std::optional<ResultMemory> resultMemory;  // unset: every array is the host's own
};

struct ArrayDeleter {
  void operator()(zuArray* a) const { zuDestroyArray(a); }
};
using ArrayPtr = std::unique_ptr<zuArray, ArrayDeleter>;

struct HostCallResult {
  bool ok = false;
  HostMessage error;                  // set when !ok
  std::vector<HostMessage> warnings;  // in the order they were issued
  std::vector<ArrayPtr> results;      // one per slot asked for; null where not filled
};

// Runs one call on the calling thread. Everything the call allocated and did
// not return is released before this returns, also after an error.
//
// Threads may run calls at the same time, each its own (a call made inside
// another on the same thread nests as before). The host's functions work on
// the call of the thread they are called on, so a module calls them from the
// thread its entry point runs on: a thread it starts itself has no call, and
// memory taken or an error raised there is not its call's. The results are
// the caller's, on any thread: a result array may be destroyed, or its data
// taken, on another thread than the one that made it.
ZU_API HostCallResult hostCall(vopEntryPoint entry, const std::vector<const zuArray*>& inputs,
                               const HostCallOptions& options = HostCallOptions());

// Loads a module from a shared library by path; on failure returns null and
// sets *error.
ZU_API vopEntryPoint loadModule(const std::string& path, std::string* error);
// The same for a module's entry point of another name (a module may export
// several, such as ovlenDescribeFunction beside vopFunction).
ZU_API vopEntryPoint loadModuleEntry(const std::string& path, const char* name, std::string* error);

// What the host keeps track of, for tests.
struct HostStats {
  size_t liveArrays = 0;     // in the whole process, made by any thread
  size_t liveBlocks = 0;     // call memory still held by the call running on this thread
  size_t peakCallBytes = 0;  // the most bytes the last call that ended on this thread held
};
ZU_API HostStats hostStats();
