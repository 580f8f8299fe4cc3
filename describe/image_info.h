// The description of the selected directory: its tags and the sizes libtiff
// decodes to, read once per request. Later stages take this record; only the
// directory's metadata and the colormap are read from the handle again.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "base/host_interface.h"
#include "region/block_grid.h"
#include "region/sample_coding.h"

constexpr uint16_t kPhotometricUnknown = 65535;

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
  uint64_t directoryOffset;  // where the directory lies, for more handles on it
  uint64_t fileBytes;        // the file's size when it was opened: every strip and tile lies within

  // How the decoded data is laid out. Strip sizes are read for the images the
  // strip readers read, tile sizes for every tiled image; the others stay 0.
  uint32_t rowsPerStrip;   // RowsPerStrip, or the height when absent, 0, all ones or too large
  uint64_t stripBytes;     // what one TIFFReadEncodedStrip fills; 0 on overflow
  uint64_t stripRowBytes;  // one row of a strip: every sample of a pixel, or one plane's
  uint64_t scanlineBytes;  // what one TIFFReadScanline fills
  BlockGrid tiles;         // the tile grid (all zero for a stripped directory)

  // YCbCr or JPEG: decoded through libtiff's RGBA conversion.
  bool colourConverted;
  // Uncompressed, and the stored bytes are the decoded samples as they
  // stand: first bit first, and single bytes or the machine's byte order.
  // A strip of it can be read from the file straight into rows that lie as
  // its scanlines.
  bool storedAsDecoded;
};

// Reads the directory the handle stands on. Raises "badTiffTag" when the
// size or depth cannot be read; warns for the other tags.
ImageInfo readImageInfo(TIFF* tif);

// Where the bytes of a strip or tile lie in the file, as the directory
// says, and whether they lie wholly within the file's bytes.
struct StrileExtent {
  uint64_t offset;
  uint64_t bytes;
};
StrileExtent strileExtentOf(TIFF* tif, uint32_t strile);
inline bool liesWithin(const StrileExtent& e, uint64_t fileBytes) {
  return e.offset <= fileBytes && e.bytes <= fileBytes - e.offset;
}
// Offset and byte count both 0: never written, as a writer of sparse files
// leaves a block, or as libtiff pads a directory's short strile arrays.
inline bool neverWritten(const StrileExtent& e) {
  return e.offset == 0 && e.bytes == 0;
}
// Whether the strip or tile has bytes in the file to decode: written, and
// within the file as it was opened.
inline bool hasBytesInFile(const StrileExtent& e, const ImageInfo& info) {
  return !neverWritten(e) && liesWithin(e, info.fileBytes);
}
// Whether the strip or tile has at least `bytes` in the file: what a read of
// its stored bytes as its samples, without libtiff, needs.
inline bool holdsBytesInFile(const StrileExtent& e, const ImageInfo& info, uint64_t bytes) {
  return hasBytesInFile(e, info) && e.bytes >= bytes;
}

// The strips of a stripped image as a grid of blocks: the image's width,
// rowsPerStrip rows, stripBytes each.
inline BlockGrid stripGridOf(const ImageInfo& info) {
  return BlockGrid{info.width, info.rowsPerStrip, info.stripBytes, info.stripRowBytes};
}

// The strips or tiles the image is stored in.
inline BlockGrid blockGridOf(const ImageInfo& info) {
  return info.isTiled ? info.tiles : stripGridOf(info);
}

// Sample planes of a separate image each have their own strips or tiles.
inline uint16_t separatePlanesOf(const ImageInfo& info) {
  return info.planarConfig == PLANARCONFIG_SEPARATE ? info.samplesPerPixel : 1;
}

// The mask MinIsWhite samples are inverted with (SampleCoding's invertMask):
// 2^bits - 1 for samples of up to 8 bits, 0 for wider ones and for every
// other photometric interpretation.
inline uint8_t minIsWhiteMaskOf(const ImageInfo& info) {
  return info.photometric == PHOTOMETRIC_MINISWHITE ? invertMaskOf(info.bitsPerSample) : 0;
}

// Whether MinIsWhite samples of this image are stored inverted, 0 black, by
// the readers that invert: samples of at most 8 bits, not colour-converted.
inline bool invertsMinIsWhite(const ImageInfo& info) {
  return !info.colourConverted && minIsWhiteMaskOf(info) != 0;
}

// The planes of libtiff's RGBA conversion: red, green, blue and alpha at most.
inline uint16_t rgbaPlanesOf(const ImageInfo& info) {
  return info.samplesPerPixel < 4 ? info.samplesPerPixel : 4;
}

// YCbCr and JPEG-compressed images go through libtiff's RGBA interface.
bool needsRgbaReader(const ImageInfo& info);

// Refuses what no reader can read; issues the warnings.
void validateImageInfo(const ImageInfo& info);

// The class code of the samples as the general readers store them;
// zuClassUnknown when no class fits.
zuClassID outputClassOf(const ImageInfo& info);

// The class of a region read: uint8 for colour-converted images, else the
// samples' class.
inline zuClassID regionClassOf(const ImageInfo& info) {
  return info.colourConverted ? zuClassUint8 : outputClassOf(info);
}
