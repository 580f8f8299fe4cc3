// Errors and warnings as the module raises them.
#include <cstdio>

#include "host/call_state.h"
#include "host/vop.h"

void printWarning(const HostMessage& w) {
  // The empty test comes first because back() on an empty string is undefined.
  const bool endsLine = !w.message.empty() && w.message.back() == '\n';
  std::fprintf(stderr, "Warning: %s%s", w.message.c_str(), endsLine ? "" : "\n");
}

extern "C" {

void zuVErrMsgIdAndTxt(const char* id, const char* fmt, va_list args) {
  raiseHostError(id, formatMessage(fmt ? fmt : "", args));
}

void zuErrMsgIdAndTxt(const char* id, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The text is formatted before the raise so that va_end still runs; nothing after raiseHostError
  // does.
  std::string text = formatMessage(fmt ? fmt : "", args);
  va_end(args);
  raiseHostError(id, text);
}

void vopErrMsgIdAndTxt(const char* id, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatMessage(fmt ? fmt : "", args);
  va_end(args);
  raiseHostError(id, text);
}

void vopWarnMsgIdAndTxt(const char* id, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  HostMessage w{id ? id : "", formatMessage(fmt ? fmt : "", args)};
  va_end(args);
  // Without a call there is neither a list nor a sink, so the warning goes straight to stderr.
  CallState* call = activeCall();
  if (!call) {
    printWarning(w);
    return;
  }
  // Recorded before the sink runs, so the call's result holds the warning whatever the sink does.
  call->warnings->push_back(w);
  // Both the pointer and the function may be empty; calling an empty std::function would throw.
  if (call->sink && *call->sink) (*call->sink)(w);
}

}  // extern "C"
