#include "describe/read_image.h"

namespace {

bool isStripReaderImage(const ImageInfo& info) {
  return !info.isTiled && !needsRgbaReader(info);
}

// The strip readers address rows of rowsPerStrip × row bytes inside one
// strip buffer; a strip size that cannot hold them (0, or a libtiff size
// overflow, which also gives 0) would have them read past the buffer.
void checkStripLayout(const ImageInfo& info) {
  if (info.bitsPerSample == 0) return;  // samples of no bits fetch nothing
  const uint64_t stripSize = static_cast<uint64_t>(TIFFStripSize64(info.tif));
  uint64_t needed = 0;
  const bool overflows =
      __builtin_mul_overflow(uint64_t(effectiveRowsPerStrip(info)), stripRowBytes(info), &needed);
  if (stripSize == 0 || overflows || stripSize < needed) {
    closeAndRaise(info, "ZELVAN:ovlen:invalidStripSize",
                  "The strip size of the image (%llu bytes) cannot hold its %lu rows per strip.",
                  static_cast<unsigned long long>(stripSize),
                  static_cast<unsigned long>(effectiveRowsPerStrip(info)));
  }
}

// The tile loops step by the tile sizes, and the tile readers address
// tileLength rows of tileRowBytes inside one tile buffer.
void checkTileLayout(const ImageInfo& info) {
  uint32_t tileWidth = 0;
  uint32_t tileLength = 0;
  TIFFGetField(info.tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(info.tif, TIFFTAG_TILELENGTH, &tileLength);
  if (tileWidth == 0 || tileLength == 0) {
    closeAndRaise(info, "ZELVAN:ovlen:invalidTileSize",
                  "The tile size of the image (%lu by %lu) is not usable.",
                  static_cast<unsigned long>(tileWidth), static_cast<unsigned long>(tileLength));
  }
  if (info.bitsPerSample == 0 || needsRgbaReader(info)) return;
  const uint64_t tileBytes = static_cast<uint64_t>(TIFFTileSize64(info.tif));
  const uint64_t rowBytes = static_cast<uint64_t>(TIFFTileRowSize64(info.tif));
  uint64_t needed = 0;
  const bool overflows = __builtin_mul_overflow(uint64_t(tileLength), rowBytes, &needed);
  if (tileBytes == 0 || rowBytes == 0 || overflows || tileBytes < needed) {
    closeAndRaise(info, "ZELVAN:ovlen:invalidTileSize",
                  "The tile size of the image (%llu bytes) cannot hold its %lu rows.",
                  static_cast<unsigned long long>(tileBytes),
                  static_cast<unsigned long>(tileLength));
  }
}

}  // namespace

bool needsRgbaReader(const ImageInfo& info) {
  return info.photometric == PHOTOMETRIC_YCBCR || info.compression == COMPRESSION_OJPEG ||
         info.compression == COMPRESSION_JPEG;
}

uint64_t stripRowBytes(const ImageInfo& info) {
  const uint64_t samples = info.planarConfig == PLANARCONFIG_SEPARATE
                               ? uint64_t(info.width)
                               : uint64_t(info.width) * info.samplesPerPixel;
  return (samples * info.bitsPerSample + 7) / 8;
}

void validateImageInfo(const ImageInfo& info) {
  if (info.bitsPerSample > 32 && info.bitsPerSample != 64) {
    closeAndRaise(info, "ZELVAN:ovlen:unsupportedBitDepth", "Unsupported bit-depth (%d).",
                  static_cast<int>(info.bitsPerSample));
  }
  if (info.planarConfig != PLANARCONFIG_CONTIG && info.planarConfig != PLANARCONFIG_SEPARATE) {
    closeAndRaise(info, "ZELVAN:ovlen:unsupportedTilePlanarConfig",
                  "Unsupported planar configuration (%d).", static_cast<int>(info.planarConfig));
  }
  const bool rgba = needsRgbaReader(info);
  if (rgba && info.bitsPerSample != 8) {
    closeAndRaise(info, "ZELVAN:ovlen:rgbaBitDepth",
                  "Unsupported bit-depth (%d) for YCbCr or JPEG-compressed image.",
                  static_cast<int>(info.bitsPerSample));
  }
  if (!rgba && outputClassOf(info) == zuClassUnknown) {
    closeAndRaise(info, "ZELVAN:ovlen:unsupportedSampleFormat",
                  "Unsupported sample format (%d) for bit-depth %d.",
                  static_cast<int>(info.sampleFormat), static_cast<int>(info.bitsPerSample));
  }
  if (info.isTiled) {
    checkTileLayout(info);
  } else if (isStripReaderImage(info)) {
    checkStripLayout(info);
  }

  if (info.photometric == PHOTOMETRIC_MINISWHITE && info.bitsPerSample > 8) {
    vopWarnMsgIdAndTxt("ZELVAN:ovlen:notPhotoTransformed",
                       "Images with more than 8 bits/sample will not be transformed from \"0 is "
                       "white\" to \"0 is black.\"");
  }
  if (info.depth > 1) {
    vopWarnMsgIdAndTxt("ZELVAN:ovlen:zDepthIgnored",
                       "Only the first slice will be read from this image with depth %ld.",
                       static_cast<long>(info.depth));
  }
}
