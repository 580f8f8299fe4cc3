// The user's request to stop the running call, as the host's option tells it.
#include "host/call_state.h"

extern "C" bool zuInterruptPending(void) {
  CallState* call = activeCall();
  if (!call) return false;
  if (!call->interruptSeen && call->interrupted && *call->interrupted) {
    call->interruptSeen = (*call->interrupted)();
  }
  return call->interruptSeen;
}

extern "C" void zuCheckInterrupt(void) {
  if (zuInterruptPending()) raiseHostError("host:interrupted", "The call was interrupted.");
}
