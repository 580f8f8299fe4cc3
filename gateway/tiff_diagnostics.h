// libtiff's error and warning handlers for the call: errors are captured
// (base/tiff_errors.h), warnings dropped.
#pragma once

#include <cstdarg>

#include "base/tiff_errors.h"

void ignoreTiffWarning(const char* module, const char* fmt, va_list args);

// Lives for one call: takes the capture buffers from call memory (before
// any libtiff call, since the handler must not allocate), installs the
// handlers, and disarms them when the call ends however it ends.
class TiffDiagnosticsScope {
 public:
  TiffDiagnosticsScope();
  ~TiffDiagnosticsScope();
  TiffDiagnosticsScope(const TiffDiagnosticsScope&) = delete;
  TiffDiagnosticsScope& operator=(const TiffDiagnosticsScope&) = delete;
};
