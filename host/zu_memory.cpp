// Call-scoped memory: every block handed out during a call is released when
// the call ends, whether the module freed it or not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/call_state.h"

namespace {

// A block of the n bytes already charged to the call, recorded as the call's;
// null, the charge given back, when the C library has none.
void* chargedBlock(size_t n, bool zeroed) {
  void* p = zeroed ? std::calloc(1, n) : std::malloc(n);
  if (!p) {
    releaseBytes(n);
    return nullptr;
  }
  if (CallState* call = activeCall()) call->blocks.emplace(p, n);
  return p;
}

void* allocateBlock(size_t n, bool zeroed) {
  if (n == 0) n = 1;
  chargeBytes(n);
  void* p = chargedBlock(n, zeroed);
  if (!p) raiseOutOfMemory("a block of call memory", n);
  return p;
}

// As allocateBlock, but null instead of ending the call.
void* tryAllocateBlock(size_t n, bool zeroed) {
  if (n == 0) n = 1;
  return tryChargeBytes(n) ? chargedBlock(n, zeroed) : nullptr;
}

}  // namespace

extern "C" {

void* zuMalloc(size_t n) {
  return allocateBlock(n, false);
}

void* zuCalloc(size_t n, size_t size) {
  if (size != 0 && n > std::numeric_limits<size_t>::max() / size) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Out of memory: a block of call memory of %zu × %zu bytes cannot be had.", n,
                  size);
    raiseHostError("host:outOfMemory", text);
  }
  return allocateBlock(n * size, true);
}

void* zuTryCalloc(size_t n, size_t size) {
  if (size != 0 && n > std::numeric_limits<size_t>::max() / size) return nullptr;
  return tryAllocateBlock(n * size, true);
}

void* zuTryMalloc(size_t n) {
  return tryAllocateBlock(n, false);
}

void zuFree(void* p) {
  if (!p) return;
  if (CallState* call = activeCall()) {
    auto it = call->blocks.find(p);
    if (it == call->blocks.end()) return;  // not ours, or already released
    releaseBytes(it->second);
    call->blocks.erase(it);
  }
  std::free(p);
}

}  // extern "C"
