// The limits ovlen is measured against: plain loops over libtiff that decode
// exactly the strips or tiles a request touches, alone and followed by the
// cheapest placement into a column-major [rows, cols, planes] array.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/bench_images.h"
#include "bench/fresh_array.h"

struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsPerSample = 1;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  uint16_t photometric = 0;
  uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  bool rgba = false;  // decoded through libtiff's RGBA interface
  uint32_t rowsPerStrip = 0;
  uint32_t tileWidth = 0;
  uint32_t tileLength = 0;
  uint64_t unitBytes = 0;  // one decoded strip, tile or RGBA tile raster
  uint64_t rowBytes = 0;   // one decoded row of a strip or tile (of one plane)
};

struct OutputShape {
  size_t rows = 0;
  size_t cols = 0;
  size_t planes = 0;
  size_t elementSize = 0;
  size_t bytes() const { return rows * cols * planes * elementSize; }
};

// Reads the layout of the file's first directory; exits on failure.
TiffLayout readTiffLayout(const std::string& path);
OutputShape outputShapeOf(const TiffLayout& layout, const BenchRegion& region);

// Opens the file, decodes every strip or tile that holds a region sample
// (each once, into one buffer) and closes it. Returns the number decoded.
uint64_t decodeTouched(const std::string& path, const BenchRegion& region);

// The same decoding, each result placed into a fresh array of the given
// page kind. The caller releases the array.
FreshArray decodeAndPlace(const std::string& path, const BenchRegion& region, PageKind kind);
