#include "tests/support/tile_read_log.h"

#include <dlfcn.h>
#include <tiffio.h>

#include <cstdlib>

namespace {
TileReadLog* gTileLog = nullptr;
RgbaReadLog* gRgbaLog = nullptr;

// libtiff's own definition of a function this file stands in for; without
// it nothing could be decoded at all.
template <typename Fn>
Fn libtiffFunction(const char* name) {
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  if (!fn) std::abort();
  return fn;
}

using ReadTileFn = tmsize_t (*)(TIFF*, void*, uint32_t, uint32_t, uint32_t, uint16_t);
using ReadRgbaTileFn = int (*)(TIFF*, uint32_t, uint32_t, uint32_t*);
using ReadRgbaStripFn = int (*)(TIFF*, uint32_t, uint32_t*);
}  // namespace

void recordTileRead(uint32_t x, uint32_t y, uint16_t sample) {
  if (gTileLog) gTileLog->tiles_.push_back(TileRead{x, y, sample});
}

void recordRgbaStrip(uint32_t row) {
  if (gRgbaLog) gRgbaLog->stripRows_.push_back(row);
}

void recordRgbaTile(uint32_t x, uint32_t y) {
  if (gRgbaLog) gRgbaLog->tiles_.push_back(TileRead{x, y, 0});
}

TileReadLog::TileReadLog() {
  gTileLog = this;
}

TileReadLog::~TileReadLog() {
  gTileLog = nullptr;
}

RgbaReadLog::RgbaReadLog() {
  gRgbaLog = this;
}

RgbaReadLog::~RgbaReadLog() {
  gRgbaLog = nullptr;
}

extern "C" tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32_t x, uint32_t y, uint32_t z,
                                 uint16_t s) {
  recordTileRead(x, y, s);
  static const auto fn = libtiffFunction<ReadTileFn>("TIFFReadTile");
  return fn(tif, buf, x, y, z, s);
}

extern "C" int TIFFReadRGBATile(TIFF* tif, uint32_t x, uint32_t y, uint32_t* raster) {
  recordRgbaTile(x, y);
  static const auto fn = libtiffFunction<ReadRgbaTileFn>("TIFFReadRGBATile");
  return fn(tif, x, y, raster);
}

extern "C" int TIFFReadRGBAStrip(TIFF* tif, uint32_t row, uint32_t* raster) {
  recordRgbaStrip(row);
  static const auto fn = libtiffFunction<ReadRgbaStripFn>("TIFFReadRGBAStrip");
  return fn(tif, row, raster);
}
