// The bytes read from files with pread while a log exists. The test binary
// defines pread itself, so the module's reads (linked statically into it)
// land here first and go on to the C library's.
#pragma once

#include <atomic>
#include <cstdint>

class PreadLog {
 public:
  PreadLog();
  ~PreadLog();
  PreadLog(const PreadLog&) = delete;
  PreadLog& operator=(const PreadLog&) = delete;

  uint64_t bytes() const { return bytes_.load(); }

 private:
  friend void recordPread(uint64_t bytes);
  std::atomic<uint64_t> bytes_{0};
};
