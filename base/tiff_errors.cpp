#include "base/tiff_errors.h"

#include <cstdio>

thread_local const char* lastTiffError = nullptr;

namespace {
// The capture buffer of the call running on this thread; null between calls,
// so that a libtiff user on another thread, or after our call, is ignored.
thread_local char* captureBuffer = nullptr;
// The first error since the mark, in a buffer of its own.
thread_local char* firstBuffer = nullptr;
thread_local bool firstCaptured = false;
}  // namespace

const char* firstTiffErrorSinceMark() {
  return firstCaptured ? firstBuffer : nullptr;
}

void markTiffErrors() {
  firstCaptured = false;
}

void formatTiffError(char* buffer, size_t size, const char* module, const char* fmt, va_list args) {
  if (size < 2) {
    if (size) buffer[0] = '\0';
    return;
  }
  // Leave room for the final full stop and the terminating zero.
  const size_t room = size - 1;
  size_t used = 0;
  if (module) {
    int n = std::snprintf(buffer, room, "%s: ", module);
    used = n < 0 ? 0 : (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
  }
  if (used < room - 1 && fmt) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer + used, room - used, fmt, copy);
    va_end(copy);
    if (n > 0)
      used += static_cast<size_t>(n) < room - used ? static_cast<size_t>(n) : room - used - 1;
  }
  buffer[used] = '.';
  buffer[used + 1] = '\0';
}

void captureTiffError(const char* module, const char* fmt, va_list args) {
  if (!captureBuffer) return;
  // formatTiffError reads a copy of the arguments, so they serve twice.
  formatTiffError(captureBuffer, kTiffErrorBufferSize, module, fmt, args);
  lastTiffError = captureBuffer;
  if (!firstCaptured && firstBuffer) {
    formatTiffError(firstBuffer, kTiffErrorBufferSize, module, fmt, args);
    firstCaptured = true;
  }
}

void armTiffErrorCapture(char* last, char* first) {
  lastTiffError = nullptr;
  captureBuffer = last;
  captureBuffer[0] = '\0';
  firstBuffer = first;
  firstBuffer[0] = '\0';
  firstCaptured = false;
}

void disarmTiffErrorCapture() {
  captureBuffer = nullptr;
  firstBuffer = nullptr;
  firstCaptured = false;
  lastTiffError = nullptr;
}
