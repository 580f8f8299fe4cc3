// The description of the selected directory, built once per request and read
// by every later stage: nothing after it asks libtiff for a tag.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "base/host_interface.h"
#include "gateway/tiff_file.h"

struct ImageInfo;

// Places a run of samples of one source row: sample srcFirst + k·srcStep goes
// to element outFirst + k·outStep of the result's data, for k < count, with
// MinIsWhite samples of up to 8 bits inverted.
typedef void (*SampleRowStoreFn)(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                                 uint64_t srcFirst, uint64_t srcStep, size_t count,
                                 const ImageInfo& info);

constexpr uint16_t kPhotometricUnknown = 65535;

// The tile layout of a tiled directory (all zero for a stripped one).
struct TileGeometry {
  uint32_t tileWidth;
  uint32_t tileLength;
  uint64_t tileBytes;     // what one TIFFReadTile fills
  uint64_t tileRowBytes;  // one tile row; rows start on byte boundaries
};

struct ImageInfo {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint16_t samplesPerPixel;
  uint16_t bitsPerSample;
  uint16_t photometric;  // kPhotometricUnknown when the tag could not be read
  uint16_t compression;
  bool isTiled;
  uint16_t sampleFormat;
  uint16_t planarConfig;

  // How the decoded data is laid out. Strip sizes are read for the images the
  // strip readers read, tile sizes for every tiled image; the others stay 0.
  uint32_t rowsPerStrip;   // RowsPerStrip, or the height when absent, 0, all ones or too large
  uint64_t stripBytes;     // what one TIFFReadEncodedStrip fills; 0 on overflow
  uint64_t stripRowBytes;  // one row of a strip: every sample of a pixel, or one plane's
  uint64_t scanlineBytes;  // what one TIFFReadScanline fills
  TileGeometry tiles;

  // What the tags decide about every read.
  bool colourConverted;       // YCbCr or JPEG: decoded through libtiff's RGBA conversion
  zuClassID regionClass;      // class of a region read; zuClassUnknown when none fits
  zuClassID wholeImageClass;  // class of a whole-image read at increment 1
  bool keepsStoredBits;       // a whole read stores samples as read (see wholeImageClass)
  // MinIsWhite samples of up to 8 bits are stored as mask - value, which for
  // values of at most the mask (2^bits - 1) is mask XOR value; 0 otherwise.
  uint8_t minIsWhiteMask;
  SampleRowStoreFn storeRow;  // the row kernel for the depth; null for depths none handles

  TIFF* tif;             // owned by the caller's TiffFile
  const TiffFile* file;  // that owner, whose path opens more handles on the file
};

// Reads the directory the handle stands on. Raises "badTiffTag" when the
// size or depth cannot be read; warns for the other tags.
ImageInfo* readImageInfo(TiffFile& file);

// The minIsWhiteMask of an image of this photometric interpretation and depth.
inline uint8_t minIsWhiteMaskOf(uint16_t photometric, uint16_t bitsPerSample) {
  const bool inverted =
      photometric == PHOTOMETRIC_MINISWHITE && bitsPerSample >= 1 && bitsPerSample <= 8;
  return inverted ? uint8_t((1u << bitsPerSample) - 1) : 0;
}

// The row kernel for a depth, or null.
SampleRowStoreFn sampleRowStoreFor(uint16_t bitsPerSample);
