#include <cstdarg>

#include "describe/image_info.h"

void closeAndRaise(const ImageInfo& info, const char* id, const char* fmt, ...) {
  if (info.file) closeTiffFile(*info.file);
  va_list args;
  va_start(args, fmt);
  zuVErrMsgIdAndTxt(id, fmt, args);
}
