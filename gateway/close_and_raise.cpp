/*
 * Forwards a printf-style message and its arguments to the host's error call.
 */
#include <cstdarg>

#include "describe/image_info.h"

void closeAndRaise(const ImageInfo&, const char* id, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  zuVErrMsgIdAndTxt(id, fmt, args);
}
