#include "base/messages.h"
#include "describe/image_info.h"

namespace {

// The strip readers address rows of rowsPerStrip × row bytes inside one
// strip buffer; a strip size that cannot hold them (0, or a libtiff size
// overflow, which also gives 0) would have them read past the buffer.
void checkStripLayout(const ImageInfo& info) {
  if (info.bitsPerSample == 0) return;  // samples of no bits fetch nothing
  const uint64_t stripSize = info.stripBytes;
  uint64_t needed = 0;
  const bool overflows =
      __builtin_mul_overflow(uint64_t(info.rowsPerStrip), info.stripRowBytes, &needed);
  if (stripSize == 0 || overflows || stripSize < needed) {
    raiseError<kInvalidStripSize>(static_cast<unsigned long long>(stripSize),
                                  static_cast<unsigned long>(info.rowsPerStrip));
  }
}

// The tile loops step by the tile sizes, and the tile readers address
// tileLength rows of tileRowBytes inside one tile buffer.
void checkTileLayout(const ImageInfo& info) {
  const uint32_t tileWidth = info.tiles.width;
  const uint32_t tileLength = info.tiles.length;
  if (tileWidth == 0 || tileLength == 0) {
    raiseError<kInvalidTileSizeExtent>(static_cast<unsigned long>(tileWidth),
                                       static_cast<unsigned long>(tileLength));
  }
  if (info.bitsPerSample == 0 || info.colourConverted) return;
  const uint64_t tileBytes = info.tiles.bytes;
  const uint64_t rowBytes = info.tiles.rowBytes;
  uint64_t needed = 0;
  const bool overflows = __builtin_mul_overflow(uint64_t(tileLength), rowBytes, &needed);
  if (tileBytes == 0 || rowBytes == 0 || overflows || tileBytes < needed) {
    raiseError<kInvalidTileSizeBytes>(static_cast<unsigned long long>(tileBytes),
                                      static_cast<unsigned long>(tileLength));
  }
}

}  // namespace

bool needsRgbaReader(const ImageInfo& info) {
  return info.photometric == PHOTOMETRIC_YCBCR || info.compression == COMPRESSION_OJPEG ||
         info.compression == COMPRESSION_JPEG;
}

void validateImageInfo(const ImageInfo& info) {
  if (info.bitsPerSample > 32 && info.bitsPerSample != 64) {
    raiseError<kUnsupportedBitDepth>(static_cast<int>(info.bitsPerSample));
  }
  if (info.planarConfig != PLANARCONFIG_CONTIG && info.planarConfig != PLANARCONFIG_SEPARATE) {
    raiseError<kUnsupportedTilePlanarConfig>(static_cast<int>(info.planarConfig));
  }
  const bool rgba = info.colourConverted;
  if (rgba && info.bitsPerSample != 8) {
    raiseError<kRgbaBitDepth>(static_cast<int>(info.bitsPerSample));
  }
  if (regionClassOf(info) == zuClassUnknown) {
    raiseError<kUnsupportedSampleFormat>(static_cast<int>(info.sampleFormat),
                                         static_cast<int>(info.bitsPerSample));
  }
  if (info.isTiled) {
    checkTileLayout(info);
  } else if (!rgba) {
    checkStripLayout(info);
  }

  if (info.photometric == PHOTOMETRIC_MINISWHITE && info.bitsPerSample > 8) {
    issueWarning<kNotPhotoTransformed>();
  }
  if (info.depth > 1) {
    issueWarning<kZDepthIgnored>(static_cast<long>(info.depth));
  }
}
