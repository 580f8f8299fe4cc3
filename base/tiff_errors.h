// The text of libtiff's errors during the running call on this thread: the
// last, and the first since a mark. A reader marks before it decodes a strip
// or tile and asks afterwards whether libtiff reported anything for it;
// choosing a directory does the same. Each thread running a call captures
// into buffers of its own, so calls on several threads at once never see
// each other's errors; a thread with no call running captures nothing.
#pragma once

#include <cstdarg>
#include <cstddef>

// The last libtiff error captured during the call running on this thread, or
// null.
extern thread_local const char* lastTiffError;

constexpr size_t kTiffErrorBufferSize = 2048;

// The first libtiff error captured on this thread since markTiffErrors(), or
// null: where libtiff reports a failure in several messages, the first says
// why (the last only that the step failed).
const char* firstTiffErrorSinceMark();
void markTiffErrors();

// libtiff's error handler: formats into the capture buffers, if armed.
void captureTiffError(const char* module, const char* fmt, va_list args);

// Starts capturing into two buffers of kTiffErrorBufferSize bytes that live
// as long as the call, and stops again; the handler itself never allocates.
void armTiffErrorCapture(char* last, char* first);
void disarmTiffErrorCapture();

// Formats "module: message." into buffer, cut to fit, always terminated.
void formatTiffError(char* buffer, size_t size, const char* module, const char* fmt, va_list args);
