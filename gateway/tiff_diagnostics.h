// libtiff's error and warning handlers, and the text of the last libtiff
// error of the running call.
#pragma once

#include <cstdarg>
#include <cstddef>

// The last libtiff error captured during the call running on this thread, or
// null. Each thread running a call captures into its own buffer, so calls on
// several threads at once never see each other's errors.
extern thread_local const char* lastTiffError;

constexpr size_t kTiffErrorBufferSize = 2048;

// The first libtiff error captured on this thread since markTiffErrors(), or
// null: where libtiff reports a failure in several messages, the first says
// why (the last only that the step failed).
const char* firstTiffErrorSinceMark();
void markTiffErrors();

void captureTiffError(const char* module, const char* fmt, va_list args);
void ignoreTiffWarning(const char* module, const char* fmt, va_list args);

// Formats "module: message." into buffer, cut to fit, always terminated.
void formatTiffError(char* buffer, size_t size, const char* module, const char* fmt, va_list args);

// Lives for one call: clears lastTiffError, takes the capture buffers from
// call memory (before any libtiff call, since the handler must not allocate),
// installs the handlers, and disarms them when the call ends however it ends.
class TiffDiagnosticsScope {
 public:
  TiffDiagnosticsScope();
  ~TiffDiagnosticsScope();
  TiffDiagnosticsScope(const TiffDiagnosticsScope&) = delete;
  TiffDiagnosticsScope& operator=(const TiffDiagnosticsScope&) = delete;
};
