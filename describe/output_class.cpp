/*
 * Chooses the element class of an image result from depth and sample format, and allocates the
 * array in it. outputClassOf decides for region reads; wholeImageClassOf departs from that only
 * when keepsStoredBits is set, so regionClass and keepsStoredBits must be filled in before it is
 * called.
 */
#include "describe/read_image.h"

zuClassID outputClassOf(const ImageInfo& info) {
  const uint16_t bits = info.bitsPerSample;
  const uint16_t format = info.sampleFormat;
  if (bits == 1) return zuClassLogical;
  // Up to 16 bits every format but signed is delivered as unsigned bit patterns.
  if (bits <= 8) return format == SAMPLEFORMAT_INT ? zuClassInt8 : zuClassUint8;
  if (bits <= 16) return format == SAMPLEFORMAT_INT ? zuClassInt16 : zuClassUint16;
  // From 17 bits on the format must be a known one: 24-bit unsigned gives uint32, while a void
  // format gives zuClassUnknown, which validateImageInfo refuses.
  if (bits <= 32) {
    switch (format) {
      case SAMPLEFORMAT_UINT:
        return zuClassUint32;
      case SAMPLEFORMAT_INT:
        return zuClassInt32;
      case SAMPLEFORMAT_IEEEFP:
        return zuClassSingle;
      default:
        return zuClassUnknown;
    }
  }
  // Only exactly 64 fits here; 33 to 63 bits fall through to zuClassUnknown.
  if (bits == 64) {
    switch (format) {
      case SAMPLEFORMAT_UINT:
        return zuClassUint64;
      case SAMPLEFORMAT_INT:
        return zuClassInt64;
      case SAMPLEFORMAT_IEEEFP:
        return zuClassDouble;
      default:
        return zuClassUnknown;
    }
  }
  return zuClassUnknown;
}

zuClassID wholeImageClassOf(const ImageInfo& info) {
  if (!info.keepsStoredBits) return info.regionClass;
  const bool isUnsigned = info.sampleFormat == SAMPLEFORMAT_UINT;
  // The route behind keepsStoredBits takes only 8 or 16 bits, so whatever is not 8 is 16. A 16-bit
  // floating-point image thus reads whole as int16, but as uint16 by region.
  if (info.bitsPerSample == 8) return isUnsigned ? zuClassUint8 : zuClassInt8;
  return isUnsigned ? zuClassUint16 : zuClassInt16;
}

zuArray* createResultArray(size_t rows, size_t cols, size_t planes, zuClassID classId,
                           ResultOrder order) {
  const ResultDims d = resultDimsOf(rows, cols, planes, order);
  return zuCreateUninitNumericArray(3, d.dims, classId, zuReal);
}

zuArray* allocateImageResult(const PixelRegion& region, const ImageInfo& info) {
  return createResultArray(region.outRows, region.outCols, info.samplesPerPixel, info.regionClass,
                           region.order);
}
