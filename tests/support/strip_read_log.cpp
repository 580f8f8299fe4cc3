#include "tests/support/strip_read_log.h"

#include <dlfcn.h>
#include <tiffio.h>

#include <cstdlib>

#include "tests/support/tile_read_log.h"

namespace {
StripReadLog* gActiveLog = nullptr;
std::function<void(uint32_t)> gSeam;

using ReadEncodedStripFn = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);

ReadEncodedStripFn libtiffReadEncodedStrip() {
  // RTLD_NEXT skips this binary's own definition, which would otherwise call itself without end.
  static const auto fn =
      reinterpret_cast<ReadEncodedStripFn>(dlsym(RTLD_NEXT, "TIFFReadEncodedStrip"));
  if (!fn) std::abort();  // without libtiff's function no strip can be read at all
  return fn;
}
}  // namespace

void recordStripRead(uint32_t strip) {
  if (gActiveLog) gActiveLog->strips_.push_back(strip);
}

StripReadLog::StripReadLog() {
  gActiveLog = this;
}

StripReadLog::~StripReadLog() {
  gActiveLog = nullptr;
}

void setStripReadSeam(std::function<void(uint32_t strip)> seam) {
  gSeam = std::move(seam);
}

extern "C" tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
  if (gSeam) gSeam(strip);
  recordStripRead(strip);
  recordDecodedStrip(tif, strip);
  return libtiffReadEncodedStrip()(tif, strip, buf, size);
}

// The module's reads of uncompressed strips in part decode nothing, but
// count as reads of their strips all the same.
extern "C" void ovlenStripSpansRead(TIFF* tif, uint32_t strip) {
  if (gSeam) gSeam(strip);
  recordStripRead(strip);
  recordDecodedStrip(tif, strip);
}
