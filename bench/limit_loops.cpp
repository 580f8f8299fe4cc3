/*
 * Decodes the strips or tiles of a TIFF that a region touches, either just to count them or to
 * place their samples into a column-major array. Both entry points open the file and read its
 * layout first, and the layout then picks the strip, tile or RGBA path. The counting and placing
 * loops choose their units with the same span arithmetic, so they decode the same ones and their
 * times can be compared. Placement may use streaming stores, so finishPlacement has to follow the
 * last one before the array is read.
 */
#include "bench/limit_loops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/place_kernels.h"

namespace {

// A block of decoded strips holds this many bytes' worth of output rows
// before it is placed: column runs of several cache lines write the array
// far faster than runs of a strip's few rows.
constexpr size_t kRunBytes = 256;

// Ends the process with status 2, so callers need no error path after it. std::exit does not
// unwind the stack, so an open TiffPtr in a caller is not closed by its destructor.
[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::exit(2);
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(const std::string& path) {
  TiffPtr tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) fail("cannot open", path);
  return tif;
}

TiffLayout layoutOf(TIFF* tif) {
  TiffLayout l;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  // Plain TIFFGetField leaves the field alone when the tag is absent, so the initialisers in
  // TiffLayout stand. The defaulted calls supply the TIFF default instead.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planarConfig);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &l.compression);
  l.tiled = TIFFIsTiled(tif) != 0;
  // These images are read as one 32-bit word per pixel, which is why their unit sizes below are 4
  // bytes times the pixel count. A 256 × 256 tile takes 262144 bytes.
  l.rgba = l.photometric == PHOTOMETRIC_YCBCR || l.compression == COMPRESSION_JPEG ||
           l.compression == COMPRESSION_OJPEG;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
    l.unitBytes = l.rgba ? 4 * uint64_t(l.tileWidth) * l.tileLength
                         : static_cast<uint64_t>(TIFFTileSize64(tif));
    l.rowBytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    // Without the tag libtiff reports 2^32 - 1 rows, meaning one strip for the whole image. The
    // clamp keeps buffer sizes and strip numbers tied to the real height.
    l.rowsPerStrip = std::min(l.rowsPerStrip, l.height);
    l.unitBytes = l.rgba ? 4 * uint64_t(l.rowsPerStrip) * l.width
                         : static_cast<uint64_t>(TIFFStripSize64(tif));
    l.rowBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
  }
  return l;
}

// Smallest start + n * incr that is not below v; incr must not be zero. With start 10 and incr 4,
// v = 15 leaves remainder 1 and moves up 3 to 18. For v = 18 the outer modulus turns a step of 4
// into 0. The early return keeps v - start from wrapping.
uint64_t firstOnStride(uint64_t v, uint64_t start, uint64_t incr) {
  if (v <= start) return start;
  return v + (incr - (v - start) % incr) % incr;
}

// The region rows (or columns) inside [lo, hi]: the first, and how many.
struct Span {
  uint64_t first = 0;
  uint64_t count = 0;
};

// Both hi and stop are inclusive. For [8, 15] with start 10, incr 4 and stop 30, f is 10 and last
// is 15, giving 5 / 4 + 1 = 2 elements, 10 and 14. An empty result must be caught before last - f,
// which would wrap.
Span spanIn(uint64_t lo, uint64_t hi, uint64_t start, uint64_t incr, uint64_t stop) {
  const uint64_t f = firstOnStride(lo, start, incr);
  const uint64_t last = std::min(hi, stop);
  if (f > last) return {f, 0};
  return {f, (last - f) / incr + 1};
}

Span rowSpan(const BenchRegion& r, uint64_t lo, uint64_t hi) {
  return spanIn(lo, hi, r.rowStart, r.rowIncr, r.rowStop);
}
Span colSpan(const BenchRegion& r, uint64_t lo, uint64_t hi) {
  return spanIn(lo, hi, r.colStart, r.colIncr, r.colStop);
}

// With a single sample both planar configurations store the same data, so such images take the
// contiguous path.
bool separatePlanes(const TiffLayout& l) {
  return l.planarConfig == PLANARCONFIG_SEPARATE && l.samplesPerPixel > 1;
}

// Calls visit(x, y, rows, cols) for each tile holding region samples.
template <typename Visit>
void forEachTouchedTile(const TiffLayout& l, const BenchRegion& r, Visit visit) {
  // Starts at the tile edge at or above the first region row: row 300 with 256-row tiles gives
  // 256.
  for (uint64_t y = r.rowStart / l.tileLength * l.tileLength; y <= r.rowStop; y += l.tileLength) {
    // Tiles at the bottom edge are padded to full size, so the range is cut at the image height.
    const Span rows = rowSpan(r, y, std::min<uint64_t>(y + l.tileLength, l.height) - 1);
    // A row step longer than a tile can jump over a whole row of tiles.
    if (!rows.count) continue;
    for (uint64_t x = r.colStart / l.tileWidth * l.tileWidth; x <= r.colStop; x += l.tileWidth) {
      const Span cols = colSpan(r, x, std::min<uint64_t>(x + l.tileWidth, l.width) - 1);
      if (cols.count) visit(uint32_t(x), uint32_t(y), rows, cols);
    }
  }
}

// True when strip k (of any plane) holds region rows.
bool stripTouched(const TiffLayout& l, const BenchRegion& r, uint64_t k) {
  // k counts from the top of one plane. With 8-row strips and rows 0, 20, 40, strip 1 covers 8 to
  // 15 and holds none of them, so it need not be decoded.
  const uint64_t y0 = k * l.rowsPerStrip;
  return rowSpan(r, y0, std::min<uint64_t>(y0 + l.rowsPerStrip, l.height) - 1).count != 0;
}

// Each strip overwrites the last one in buffer, which must hold unitBytes. Separate planes count
// as separate strips in the result.
uint64_t decodeStrips(TIFF* tif, const TiffLayout& l, const BenchRegion& r, uint8_t* buffer) {
  uint64_t n = 0;
  const uint16_t planes = separatePlanes(l) ? l.samplesPerPixel : 1;
  for (uint16_t p = 0; p < planes; ++p) {
    for (uint64_t k = r.rowStart / l.rowsPerStrip; k <= r.rowStop / l.rowsPerStrip; ++k) {
      if (!stripTouched(l, r, k)) continue;
      const uint32_t row = uint32_t(k * l.rowsPerStrip);
      if (l.rgba) {
        // The RGBA call needs the first row of a strip, which k * rowsPerStrip always is.
        TIFFReadRGBAStrip(tif, row, reinterpret_cast<uint32_t*>(buffer));
      } else {
        // A size of -1 asks for the whole strip. TIFFComputeStrip adds the offset of plane p.
        TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, p), buffer, tmsize_t(-1));
      }
      ++n;
    }
  }
  return n;
}

uint64_t decodeTiles(TIFF* tif, const TiffLayout& l, const BenchRegion& r, uint8_t* buffer) {
  uint64_t n = 0;
  const uint16_t planes = separatePlanes(l) ? l.samplesPerPixel : 1;
  // The spans matter only for placement; here being visited is enough.
  forEachTouchedTile(l, r, [&](uint32_t x, uint32_t y, Span, Span) {
    for (uint16_t p = 0; p < planes; ++p) {
      if (l.rgba) {
        TIFFReadRGBATile(tif, x, y, reinterpret_cast<uint32_t*>(buffer));
      } else {
        TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, p), buffer, tmsize_t(-1));
      }
      ++n;
    }
  });
  return n;
}

// Where region element (outRow, outCol) of plane s goes.
template <typename T>
T* outAt(const FreshArray& out, const OutputShape& shape, size_t s, uint64_t outRow,
         uint64_t outCol) {
  // Rows vary fastest, then columns, then planes. With 100 rows and 50 columns, plane 1, row 3,
  // column 2 is element (50 + 2) * 100 + 3 = 5203.
  return reinterpret_cast<T*>(out.data) + (s * shape.cols + outCol) * shape.rows + outRow;
}

// Places `rows` rows of `cols` region pixels that start at src (strides in
// elements) into planes [firstPlane, firstPlane + spp) at (outRow, outCol).
template <typename T>
void placeRegionRows(const T* src, ptrdiff_t rowStride, size_t spp, size_t colIncr, size_t rows,
                     size_t cols, const FreshArray& out, const OutputShape& shape,
                     size_t firstPlane, uint64_t outRow, uint64_t outCol) {
  if (spp == 1) {
    placeRows(src, rowStride, ptrdiff_t(colIncr), rows, cols,
              outAt<T>(out, shape, firstPlane, outRow, outCol), shape.rows);
    return;
  }
  // placeInterleaved takes neighbouring pixels of at most four samples, which also bounds the
  // planes array.
  if (colIncr == 1 && spp <= 4) {
    T* planes[4];
    for (size_t s = 0; s < spp; ++s)
      planes[s] = outAt<T>(out, shape, firstPlane + s, outRow, outCol);
    placeInterleaved(src, rowStride, spp, spp, rows, cols, planes, shape.rows);
    return;
  }
  // Any other layout takes one scalar pass per sample. Three samples with a column step of 2 put
  // the wanted elements 6 apart.
  for (size_t s = 0; s < spp; ++s) {
    placeScalar(src + s, rowStride, ptrdiff_t(spp * colIncr), rows, cols,
                outAt<T>(out, shape, firstPlane + s, outRow, outCol), shape.rows);
  }
}

// Bilevel rows become bytes of 0 and 1 (MinIsWhite inverted) before they
// are placed like 8-bit samples.
struct BitUnpacker {
  // One word per possible input byte, holding its eight pixels as eight bytes in memory order.
  uint64_t table[256];
  explicit BitUnpacker(bool minIsWhite) {
    for (int b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      // The highest bit is the leftmost pixel: 0xA0 gives 1 0 1 0 0 0 0 0, or the inverse when
      // minIsWhite is set.
      for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(((b >> (7 - i)) & 1) ^ (minIsWhite ? 1 : 0));
      std::memcpy(&table[b], bytes, 8);
    }
  }
  void row(const uint8_t* bits, uint64_t colStart, uint64_t colIncr, size_t cols,
           uint8_t* out) const {
    size_t j = 0;
    // Whole table entries fit only when the columns are adjacent and the first one starts a byte.
    if (colIncr == 1 && colStart % 8 == 0) {
      const uint8_t* p = bits + colStart / 8;
      for (; j + 8 <= cols; j += 8) std::memcpy(out + j, &table[*p++], 8);
    }
    // Takes the tail of the fast path, or the whole row when that path did not apply. Pixel 21 is
    // byte 5 of the entry for input byte 2.
    for (; j < cols; ++j) {
      const uint64_t x = colStart + j * colIncr;
      out[j] = reinterpret_cast<const uint8_t*>(&table[bits[x >> 3]])[x & 7];
    }
  }
};

// Holds references, so the layout, region, shape and array must outlive it. The bytes buffer is
// kept between calls to reuse its memory.
struct StripPlacer {
  const TiffLayout& l;
  const BenchRegion& r;
  const OutputShape& shape;
  const FreshArray& out;
  std::vector<uint8_t> bytes;  // bilevel rows unpacked

  // Rows y0 .. of plane p lie in block; span is the region rows among them.
  void place(const uint8_t* block, uint64_t y0, uint16_t p, const Span& rows) {
    const uint8_t* first = block + (rows.first - y0) * l.rowBytes;
    // Exact division, since rows.first lies on the region's stride.
    const uint64_t outRow = (rows.first - r.rowStart) / r.rowIncr;
    const size_t spp = separatePlanes(l) ? 1 : l.samplesPerPixel;
    // In bytes here; the wider cases below divide it into elements.
    const ptrdiff_t rowStride = ptrdiff_t(r.rowIncr * l.rowBytes);
    if (l.bitsPerSample == 1) {
      placeBits(first, rowStride, rows.count, outRow);
      return;
    }
    const size_t c0 = size_t(r.colStart) * spp;
    switch (l.bitsPerSample) {
      case 8:
        placeRegionRows(first + c0, rowStride, spp, r.colIncr, rows.count, shape.cols, out, shape,
                        p, outRow, 0);
        break;
      case 16:
        placeRegionRows(reinterpret_cast<const uint16_t*>(first) + c0, rowStride / 2, spp,
                        r.colIncr, rows.count, shape.cols, out, shape, p, outRow, 0);
        break;
      default:
        placeRegionRows(reinterpret_cast<const uint32_t*>(first) + c0, rowStride / 4, spp,
                        r.colIncr, rows.count, shape.cols, out, shape, p, outRow, 0);
    }
  }

  void placeBits(const uint8_t* first, ptrdiff_t rowStride, uint64_t count, uint64_t outRow) {
    // Built on the first call and shared by later ones.
    static const BitUnpacker minIsBlack(false);
    static const BitUnpacker minIsWhite(true);
    const BitUnpacker& u = l.photometric == PHOTOMETRIC_MINISWHITE ? minIsWhite : minIsBlack;
    bytes.resize(count * shape.cols);
    for (uint64_t i = 0; i < count; ++i) {
      u.row(first + ptrdiff_t(i) * rowStride, r.colStart, r.colIncr, shape.cols,
            bytes.data() + i * shape.cols);
    }
    // The column step was applied while unpacking, so the columns are now adjacent and the rows
    // shape.cols apart.
    placeRows(bytes.data(), ptrdiff_t(shape.cols), 1, count, shape.cols,
              outAt<uint8_t>(out, shape, 0, outRow, 0), shape.rows);
  }
};

// Consecutive strips are decoded into one block until it holds kRunBytes'
// worth of output rows (at most 4 MiB), then the block is placed.
void placeStrips(TIFF* tif, const TiffLayout& l, const BenchRegion& r, const OutputShape& shape,
                 const FreshArray& out) {
  const size_t targetRows = std::max<size_t>(1, kRunBytes / shape.elementSize);
  const uint64_t rowsPerBlock = targetRows * r.rowIncr;
  // Rounds up to whole strips. For 16-bit samples, a row step of 1 and 8-row strips, 128 rows need
  // 16 strips. A strip over 4 MiB makes the cap 0, and the outer max restores 1.
  const uint64_t stripsPerBlock =
      std::max<uint64_t>(1, std::min<uint64_t>((rowsPerBlock + l.rowsPerStrip - 1) / l.rowsPerStrip,
                                               (uint64_t(4) << 20) / l.unitBytes));
  std::unique_ptr<uint8_t[]> block(new uint8_t[stripsPerBlock * l.unitBytes]);
  StripPlacer placer{l, r, shape, out, {}};
  const uint16_t planes = separatePlanes(l) ? l.samplesPerPixel : 1;
  const uint64_t kFirst = r.rowStart / l.rowsPerStrip;
  const uint64_t kLast = r.rowStop / l.rowsPerStrip;
  for (uint16_t p = 0; p < planes; ++p) {
    for (uint64_t k0 = kFirst; k0 <= kLast; k0 += stripsPerBlock) {
      const uint64_t k1 = std::min(kLast, k0 + stripsPerBlock - 1);
      for (uint64_t k = k0; k <= k1; ++k) {
        // The skipped strip keeps its slot, so row offsets in the block still hold. Its stale
        // bytes are not read, because placement visits region rows only.
        if (!stripTouched(l, r, k)) continue;
        const uint32_t row = uint32_t(k * l.rowsPerStrip);
        TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, p),
                             block.get() + (k - k0) * l.unitBytes, tmsize_t(-1));
      }
      const uint64_t y0 = k0 * l.rowsPerStrip;
      const Span rows = rowSpan(r, y0, std::min<uint64_t>((k1 + 1) * l.rowsPerStrip, l.height) - 1);
      if (rows.count) placer.place(block.get(), y0, p, rows);
    }
  }
}

template <typename T>
void placeTilesAs(TIFF* tif, const TiffLayout& l, const BenchRegion& r, const OutputShape& shape,
                  const FreshArray& out) {
  std::unique_ptr<uint8_t[]> tile(new uint8_t[l.unitBytes]);
  const size_t spp = l.samplesPerPixel;
  forEachTouchedTile(l, r, [&](uint32_t x, uint32_t y, Span rows, Span cols) {
    // Plane 0 is enough because decodeAndPlace sends only contiguous tiles here.
    TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.get(), tmsize_t(-1));
    // The row offset is in bytes and is added before the cast; the column offset is in elements
    // and comes after it.
    const T* src = reinterpret_cast<const T*>(tile.get() + (rows.first - y) * l.rowBytes) +
                   (cols.first - x) * spp;
    placeRegionRows(src, ptrdiff_t(r.rowIncr * l.rowBytes / sizeof(T)), spp, r.colIncr, rows.count,
                    cols.count, out, shape, 0, (rows.first - r.rowStart) / r.rowIncr,
                    (cols.first - r.colStart) / r.colIncr);
  });
}

// The RGBA raster holds the tile bottom-up, one packed word per pixel, red
// in the low byte.
void placeRgbaTiles(TIFF* tif, const TiffLayout& l, const BenchRegion& r, const OutputShape& shape,
                    const FreshArray& out) {
  std::unique_ptr<uint32_t[]> raster(new uint32_t[l.unitBytes / 4]);
  forEachTouchedTile(l, r, [&](uint32_t x, uint32_t y, Span rows, Span cols) {
    TIFFReadRGBATile(tif, x, y, raster.get());
    // With 256-row tiles, a region row 10 below the tile's top is raster row 245.
    const uint64_t topRow = l.tileLength - 1 - (rows.first - y);
    const auto* src =
        reinterpret_cast<const uint8_t*>(raster.get() + topRow * l.tileWidth + (cols.first - x));
    // Later image rows lie earlier in the raster, so the stride is negative. The cast comes before
    // the minus sign to negate a signed value.
    const ptrdiff_t rowStride = -ptrdiff_t(4 * r.rowIncr * l.tileWidth);
    const uint64_t outRow = (rows.first - r.rowStart) / r.rowIncr;
    const uint64_t outCol = (cols.first - r.colStart) / r.colIncr;
    uint8_t* planes[4];
    for (size_t s = 0; s < shape.planes; ++s)
      planes[s] = outAt<uint8_t>(out, shape, s, outRow, outCol);
    if (r.colIncr == 1) {
      // Each pixel has four bytes but only shape.planes of them are kept, so a three-sample image
      // drops the fourth.
      placeInterleaved(src, rowStride, 4, shape.planes, rows.count, cols.count, planes, shape.rows);
      return;
    }
    for (size_t s = 0; s < shape.planes; ++s) {
      placeScalar(src + s, rowStride, ptrdiff_t(4 * r.colIncr), rows.count, cols.count, planes[s],
                  shape.rows);
    }
  });
}

}  // namespace

TiffLayout readTiffLayout(const std::string& path) {
  // The temporary handle lives until the end of the full expression, so the file stays open while
  // layoutOf reads it.
  return layoutOf(openTiff(path).get());
}

OutputShape outputShapeOf(const TiffLayout& l, const BenchRegion& r) {
  OutputShape s;
  s.rows = r.outRows();
  s.cols = r.outCols();
  // An RGBA word has four channels, so further samples have no plane.
  s.planes = l.rgba ? std::min<size_t>(l.samplesPerPixel, 4) : l.samplesPerPixel;
  // RGBA channels and unpacked bilevel pixels each take one byte; 16-bit samples take 2.
  s.elementSize = l.rgba || l.bitsPerSample == 1 ? 1 : l.bitsPerSample / 8;
  return s;
}

uint64_t decodeTouched(const std::string& path, const BenchRegion& region) {
  TiffPtr tif = openTiff(path);
  const TiffLayout l = layoutOf(tif.get());
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[l.unitBytes]);
  return l.tiled ? decodeTiles(tif.get(), l, region, buffer.get())
                 : decodeStrips(tif.get(), l, region, buffer.get());
}

FreshArray decodeAndPlace(const std::string& path, const BenchRegion& region, PageKind kind) {
  TiffPtr tif = openTiff(path);
  const TiffLayout l = layoutOf(tif.get());
  const OutputShape shape = outputShapeOf(l, region);
  FreshArray out = allocateFresh(shape.bytes(), kind);
  if (l.rgba && !l.tiled) fail("no limit loop for stripped RGBA images", path);
  // Tested before the element size, since RGBA output is also one byte per element but comes from
  // a different raster layout.
  if (l.rgba) {
    placeRgbaTiles(tif.get(), l, region, shape, out);
  } else if (!l.tiled) {
    placeStrips(tif.get(), l, region, shape, out);
  } else if (l.planarConfig == PLANARCONFIG_SEPARATE && l.samplesPerPixel > 1) {
    fail("no limit loop for tiled images with separate planes", path);
  } else if (shape.elementSize == 1) {
    placeTilesAs<uint8_t>(tif.get(), l, region, shape, out);
  } else if (shape.elementSize == 2) {
    placeTilesAs<uint16_t>(tif.get(), l, region, shape, out);
  } else {
    placeTilesAs<uint32_t>(tif.get(), l, region, shape, out);
  }
  finishPlacement();
  return out;
}
