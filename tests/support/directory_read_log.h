// How often libtiff was asked to read a directory, and how. The test binary
// defines TIFFReadDirectory, TIFFSetDirectory and TIFFNumberOfDirectories
// itself, so the module's calls (linked statically into it) land here first
// and go on to libtiff's; so do libtiff's own calls of TIFFReadDirectory,
// through the library's symbol table.
#pragma once

#include <atomic>
#include <cstddef>

// Counts the calls while it exists.
class DirectoryReadLog {
 public:
  DirectoryReadLog();
  ~DirectoryReadLog();
  DirectoryReadLog(const DirectoryReadLog&) = delete;
  DirectoryReadLog& operator=(const DirectoryReadLog&) = delete;

  size_t reads() const { return reads_; }      // TIFFReadDirectory
  size_t selects() const { return selects_; }  // TIFFSetDirectory
  size_t counts() const { return counts_; }    // TIFFNumberOfDirectories

 private:
  friend struct DirectoryReadCounters;
  std::atomic<size_t> reads_{0};
  std::atomic<size_t> selects_{0};
  std::atomic<size_t> counts_{0};
};
