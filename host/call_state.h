// The host's private state: the call that is running on each thread, its
// memory and the arrays it created, and the arrays alive in the process. Not
// part of the interface the module sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host_call.h"

struct CallState {
  uint64_t id = 0;
  size_t memoryLimit = 0;
  size_t bytesInUse = 0;
  size_t peakBytes = 0;
  std::unordered_map<void*, size_t> blocks;  // zuMalloc/zuCalloc blocks and their sizes
  std::unordered_set<zuArray*> arrays;       // arrays created during the call, still alive
  const WarningSink* sink = nullptr;
  const AllocationGuard* guard = nullptr;              // null or unset: no guard
  const std::function<bool()>* interrupted = nullptr;  // null or unset: never
  bool interruptSeen = false;
  std::vector<HostMessage>* warnings = nullptr;
  const ResultMemory* resultMemory = nullptr;  // null: none given
  bool resultMemoryOffered = false;            // the first array was checked against it
  zuArray* resultMemoryArray = nullptr;        // the live array over it, if any
};

// The call running on this thread, or null between calls. Several threads
// may each run a call at once; every host function works on the call of the
// thread it is called on, and only that thread touches a running call's
// state.
CallState* activeCall();
void setActiveCall(CallState* call);

// Every array alive in the process, made by any thread's call or outside
// one, so that a second destroy is a no-op wherever it comes from. Shared by
// all threads: each operation holds the registry's lock for itself alone.
class LiveArrays {
 public:
  void add(zuArray* a);
  // False when a was not alive: whoever removes an array destroys it.
  bool remove(zuArray* a);
  bool contains(const zuArray* a) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<const zuArray*> arrays_;
};
LiveArrays& liveArrays();

// Accounts n more bytes to the running call; ends the call when the limit
// would be passed or the call's guard refuses them.
void chargeBytes(size_t n);
// The same, but false instead of ending the call.
bool tryChargeBytes(size_t n);
void releaseBytes(size_t n);

[[noreturn]] void raiseHostError(const char* id, const std::string& message);
// The host's out-of-memory error for bytes that could not be had, named by
// what (such as "a block of call memory").
[[noreturn]] void raiseOutOfMemory(const char* what, size_t bytes);
std::string formatMessage(const char* fmt, va_list args);

// Storage for array elements: 64-byte aligned, large blocks on 2 MiB
// boundaries with transparent huge pages asked for.
void* allocateArrayStorage(size_t bytes);
void releaseArrayStorage(void* p);

// The peak bytes of the last call that ended on this thread.
size_t& lastPeakBytes();
