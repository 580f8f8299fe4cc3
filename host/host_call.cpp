// The call boundary: runs an entry point, catches the error that ends a call,
// and reclaims what the call left behind.
#include "host/host_call.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "host/call_state.h"

namespace {

// Unique across threads: an array is its call's only while its callId is the
// id of the call running on the thread that looks at it.
std::atomic<uint64_t> gNextCallId{1};

void markReachable(zuArray* a, std::unordered_set<zuArray*>& reachable) {
  if (!a || !reachable.insert(a).second) return;
  for (zuArray* v : a->fieldValues) markReachable(v, reachable);
}

// Destroys every array of the call that is not kept, and every block.
void reclaim(CallState& call, const std::unordered_set<zuArray*>& kept) {
  std::vector<zuArray*> created(call.arrays.begin(), call.arrays.end());
  for (zuArray* a : created) {
    if (!liveArrays().contains(a) || kept.count(a)) continue;
    // An array owned by a struct goes with its struct, unless the struct is
    // kept; then it is kept as well (it was marked reachable).
    if (a->parent && liveArrays().contains(a->parent)) continue;
    zuDestroyArray(a);
  }
  for (auto& [p, n] : call.blocks) std::free(p);
  call.blocks.clear();
  for (zuArray* a : kept) a->callId = 0;
}

}  // namespace

HostCallResult hostCall(vopEntryPoint entry, const std::vector<const zuArray*>& inputs,
                        const HostCallOptions& options) {
  HostCallResult result;
  CallState call;
  call.id = gNextCallId.fetch_add(1, std::memory_order_relaxed);
  call.memoryLimit = options.memoryLimit;
  call.sink = &options.warningSink;
  call.guard = &options.allocationGuard;
  call.interrupted = &options.interrupted;
  call.warnings = &result.warnings;
  if (options.resultMemory) call.resultMemory = &*options.resultMemory;

  const size_t slotCount = options.resultCount > 0 ? static_cast<size_t>(options.resultCount) : 0;
  std::vector<zuArray*> slots(slotCount, nullptr);
  std::vector<const zuArray*> args(inputs);

  CallState* outer = activeCall();
  setActiveCall(&call);
  try {
    entry(options.resultCount, slots.empty() ? nullptr : slots.data(),
          static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    result.ok = true;
  } catch (const HostError& e) {
    result.error = HostMessage{e.id, e.message};
  } catch (const std::bad_alloc&) {
    result.error = HostMessage{"host:outOfMemory", "Out of memory."};
  }

  std::unordered_set<zuArray*> kept;
  if (result.ok) {
    for (zuArray* a : slots) {
      if (a && liveArrays().contains(a)) markReachable(a, kept);
    }
  }
  reclaim(call, kept);
  lastPeakBytes() = call.peakBytes;
  setActiveCall(outer);

  if (result.ok) {
    for (zuArray* a : slots) {
      result.results.emplace_back(a && kept.count(a) && !a->parent ? a : nullptr);
    }
  }
  return result;
}

vopEntryPoint loadModule(const std::string& path, std::string* error) {
  return loadModuleEntry(path, "vopFunction", error);
}

vopEntryPoint loadModuleEntry(const std::string& path, const char* name, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return nullptr;
  }
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    if (error) *error = "the module " + path + " does not export " + name;
    dlclose(handle);
    return nullptr;
  }
  return reinterpret_cast<vopEntryPoint>(symbol);
}

HostStats hostStats() {
  HostStats s;
  s.liveArrays = liveArrays().size();
  if (CallState* call = activeCall()) s.liveBlocks = call->blocks.size();
  s.peakCallBytes = lastPeakBytes();
  return s;
}
