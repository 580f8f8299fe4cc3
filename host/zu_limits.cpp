// What the running call may use, for modules that size their own work by it.
#include <cstdint>

#include "host/call_state.h"

extern "C" size_t zuGetMemoryLimit(void) {
  const CallState* call = activeCall();
  return call ? call->memoryLimit : 0;
}

extern "C" size_t zuGetMemoryAvailable(void) {
  const CallState* call = activeCall();
  if (!call || call->memoryLimit == 0) return SIZE_MAX;
  return call->bytesInUse >= call->memoryLimit ? 0 : call->memoryLimit - call->bytesInUse;
}
