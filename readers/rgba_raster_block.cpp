#include "base/call_trace.h"
#include "readers/rgba_readers.h"
#include "region/block_transpose.h"
#include "region/row_major_copy.h"

bool decodeJpegAsRgb(const ImageInfo& info, TIFF* tif) {
  const bool rgbBytes = info.compression == COMPRESSION_JPEG &&
                        info.photometric == PHOTOMETRIC_YCBCR &&
                        info.planarConfig == PLANARCONFIG_CONTIG && info.samplesPerPixel == 3 &&
                        info.bitsPerSample == 8;
  return rgbBytes && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
}

namespace {

// Red is the first byte of a pixel of three; of a packed word, the low byte,
// found where the machine keeps it.
bool redComesFirst(const RasterBlock& b) {
  return b.pixelBytes == 3 || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// A row-major result takes each region row's pixels in order, the samples
// of a pixel adjacent as they are in the raster.
void placeRasterRows(const RasterBlock& b, uint8_t* dst, const ResultStrides& strides) {
  const bool forward = redComesFirst(b);
  const RowMajorSource from{b.rowStep, b.pixelBytes * b.colIncr, forward ? 1 : -1};
  const uint8_t* red = forward ? b.firstPixel : b.firstPixel + 3;
  copyToRowMajor(red, from, b.rows, b.cols, b.planes, dst,
                 RowMajorTarget{strides.row, strides.col, strides.plane});
}

}  // namespace

void placeRasterBlock(const RasterBlock& b, uint8_t* dst, const ResultLayout& layout) {
  const TraceSpan traced(TraceSum::place);
  const ResultStrides& strides = layout.strides;
  if (layout.order == ResultOrder::rowMajor) return placeRasterRows(b, dst, strides);
  const size_t colStride = strides.col;
  const size_t planeStride = strides.plane;
  if (b.pixelBytes == 3) {
    if (b.colIncr == 1) {
      transposePixelsToColumns(b.firstPixel, b.rowStep, 3, b.planes, b.rows, b.cols, dst, colStride,
                               planeStride);
      return;
    }
    for (size_t s = 0; s < b.planes; ++s) {
      transposeToColumns(b.firstPixel + s, b.rowStep, 3 * b.colIncr, b.rows, b.cols,
                         dst + s * planeStride, colStride);
    }
    return;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Red, green, blue and alpha are then the bytes of each word in memory
  // order: adjacent pixels are interleaved byte samples.
  constexpr bool kLittleEndian = true;
  if (b.colIncr == 1) {
    transposePixelsToColumns(b.firstPixel, b.rowStep, 4, b.planes, b.rows, b.cols, dst, colStride,
                             planeStride);
    return;
  }
#else
  constexpr bool kLittleEndian = false;
#endif
  for (size_t s = 0; s < b.planes; ++s) {
    const size_t byteOfWord = kLittleEndian ? s : 3 - s;
    transposeToColumns(b.firstPixel + byteOfWord, b.rowStep, 4 * b.colIncr, b.rows, b.cols,
                       dst + s * planeStride, colStride);
  }
}
