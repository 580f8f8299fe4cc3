/*
 * Maps bit depth and sample format to a result class, testing depths in ascending order so that
 * each range needs only its upper bound.
 */
#include "describe/image_info.h"

zuClassID outputClassOf(const ImageInfo& info) {
  const uint16_t bits = info.bitsPerSample;
  const uint16_t format = info.sampleFormat;
  if (bits == 1) return zuClassLogical;
  // Up to 16 bits every format but signed is delivered as unsigned bit patterns.
  if (bits <= 8) return format == SAMPLEFORMAT_INT ? zuClassInt8 : zuClassUint8;
  if (bits <= 16) return format == SAMPLEFORMAT_INT ? zuClassInt16 : zuClassUint16;
  // Depths of 17 to 32 bits share the 32-bit classes: 24-bit unsigned samples give uint32.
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
  // Only exactly 64 bits fit; 33 to 63 and anything wider end as unknown.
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
