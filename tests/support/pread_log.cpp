/*
 * Defines pread for the test binary, forwards each call to the next definition found by dlsym, and
 * adds the bytes it returned to the log that is active, if there is one.
 */
#include "tests/support/pread_log.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>

namespace {
std::atomic<PreadLog*> gActiveLog{nullptr};

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

PreadFn libcPread() {
  static const auto fn = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
  if (!fn) std::abort();  // without the C library's function no file can be read
  return fn;
}
}  // namespace

void recordPread(uint64_t bytes) {
  if (PreadLog* log = gActiveLog.load()) log->bytes_ += bytes;
}

PreadLog::PreadLog() {
  gActiveLog = this;
}

PreadLog::~PreadLog() {
  gActiveLog = nullptr;
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  const ssize_t n = libcPread()(fd, buf, count, offset);
  // Errors (-1) and end of file (0) add nothing.
  if (n > 0) recordPread(uint64_t(n));
  return n;
}
