#include "tests/support/fd_count.h"

#include <filesystem>

size_t openFdCount() {
  // The directory stream holds a descriptor of its own while it is read; it
  // is counted the same on every call, so differences stay exact.
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}
