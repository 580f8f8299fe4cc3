// Which tiles (and RGBA strips and tiles) were decoded, and in what order.
// The test binary defines TIFFReadTile, TIFFReadEncodedTile, TIFFReadRGBATile
// and TIFFReadRGBAStrip itself, so the module's calls (linked statically into
// it) land here first and go on to libtiff's.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <ostream>
#include <vector>

struct TileRead {
  uint32_t x = 0;
  uint32_t y = 0;
  uint16_t sample = 0;

  bool operator==(const TileRead& o) const { return x == o.x && y == o.y && sample == o.sample; }
};

inline std::ostream& operator<<(std::ostream& os, const TileRead& t) {
  return os << "(" << t.x << ", " << t.y << ", plane " << t.sample << ")";
}

// Records every TIFFReadTile call while it exists.
class TileReadLog {
 public:
  TileReadLog();
  ~TileReadLog();
  TileReadLog(const TileReadLog&) = delete;
  TileReadLog& operator=(const TileReadLog&) = delete;

  const std::vector<TileRead>& tiles() const { return tiles_; }

 private:
  friend void recordTileRead(uint32_t x, uint32_t y, uint16_t sample);
  std::vector<TileRead> tiles_;
};

// Records every TIFFReadRGBAStrip (its first row) and TIFFReadRGBATile (its
// origin) call while it exists, and every tile the module decodes with
// TIFFReadEncodedTile while it exists (colour-converted tiles decoded to RGB
// by libjpeg), by its origin.
class RgbaReadLog {
 public:
  RgbaReadLog();
  ~RgbaReadLog();
  RgbaReadLog(const RgbaReadLog&) = delete;
  RgbaReadLog& operator=(const RgbaReadLog&) = delete;

  const std::vector<uint32_t>& stripRows() const { return stripRows_; }
  const std::vector<TileRead>& tiles() const { return tiles_; }

 private:
  friend void recordRgbaStrip(uint32_t row);
  friend void recordDecodedStrip(TIFF* tif, uint32_t strip);
  friend void recordRgbaTile(uint32_t x, uint32_t y);
  std::vector<uint32_t> stripRows_;
  std::vector<TileRead> tiles_;
};

// For TIFFReadEncodedStrip's stand-in: a strip the module decodes itself
// (colour-converted strips decoded to RGB by libjpeg) counts as an RGBA strip
// read, by its first row.
void recordDecodedStrip(TIFF* tif, uint32_t strip);
