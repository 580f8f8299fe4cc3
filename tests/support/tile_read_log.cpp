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
using ReadEncodedTileFn = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);

// Inside libtiff's RGBA reading, its own tile decoding is not a read of the
// module's. Counted per thread: threaded reads run RGBA reads side by side.
thread_local int gInsideRgba = 0;

// The origin of tile number `tile` (of plane 0 for separate planes).
TileRead tileOrigin(TIFF* tif, uint32_t tile) {
  uint32_t width = 0, length = 0, tileWidth = 1, tileLength = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  const uint32_t across = (width + tileWidth - 1) / tileWidth;
  const uint32_t down = (length + tileLength - 1) / tileLength;
  const uint32_t inPlane = tile % (across * down);
  return TileRead{inPlane % across * tileWidth, inPlane / across * tileLength,
                  static_cast<uint16_t>(tile / (across * down))};
}
}  // namespace

void recordTileRead(uint32_t x, uint32_t y, uint16_t sample) {
  if (gTileLog) gTileLog->tiles_.push_back(TileRead{x, y, sample});
}

void recordRgbaStrip(uint32_t row) {
  if (gRgbaLog) gRgbaLog->stripRows_.push_back(row);
}

void recordDecodedStrip(TIFF* tif, uint32_t strip) {
  if (!gRgbaLog || gInsideRgba) return;
  uint32_t length = 0;
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > length) rowsPerStrip = length ? length : 1;
  const uint32_t perPlane = (length + rowsPerStrip - 1) / rowsPerStrip;
  gRgbaLog->stripRows_.push_back(strip % (perPlane ? perPlane : 1) * rowsPerStrip);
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
  ++gInsideRgba;
  const int ok = fn(tif, x, y, raster);
  --gInsideRgba;
  return ok;
}

// Colour-converted tiles that libjpeg decodes to RGB directly count as RGBA
// tile reads.
extern "C" tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
  if (gRgbaLog && !gInsideRgba) {
    const TileRead t = tileOrigin(tif, tile);
    recordRgbaTile(t.x, t.y);
  }
  static const auto fn = libtiffFunction<ReadEncodedTileFn>("TIFFReadEncodedTile");
  return fn(tif, tile, buf, size);
}

extern "C" int TIFFReadRGBAStrip(TIFF* tif, uint32_t row, uint32_t* raster) {
  recordRgbaStrip(row);
  static const auto fn = libtiffFunction<ReadRgbaStripFn>("TIFFReadRGBAStrip");
  ++gInsideRgba;
  const int ok = fn(tif, row, raster);
  --gInsideRgba;
  return ok;
}
