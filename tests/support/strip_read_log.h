// Which strips were decoded, and in what order. The test binary defines
// TIFFReadEncodedStrip itself, so the module's calls (linked statically into
// it) land here first and go on to libtiff's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// While set, runs before every TIFFReadEncodedStrip call, on the thread that
// makes it (so it must be safe to run on several at once): a seam to change
// the file in the middle of a read.
void setStripReadSeam(std::function<void(uint32_t strip)> seam);

// Records every TIFFReadEncodedStrip call while it exists.
class StripReadLog {
 public:
  StripReadLog();
  ~StripReadLog();
  StripReadLog(const StripReadLog&) = delete;
  StripReadLog& operator=(const StripReadLog&) = delete;

  const std::vector<uint32_t>& strips() const { return strips_; }

 private:
  friend void recordStripRead(uint32_t strip);
  std::vector<uint32_t> strips_;
};
