/*
 * Moves single samples from packed file data into an output array, working out each position
 * afresh from its index. sampleStoreFor picks the store function for a bit depth, and the caller
 * then runs it once per sample. Depths up to 8 bits are inverted for MinIsWhite images, while
 * deeper ones keep their value. extractBitField does the same unpacking for a bare destination and
 * never inverts.
 */
#include "tests/support/sample_reference.h"

#include <cstring>

#include "region/bit_field.h"

const uint8_t kMinIsWhiteMaximum[8] = {1, 3, 7, 15, 31, 63, 127, 255};

namespace {

bool isMinIsWhite(const ImageInfo& info) {
  return info.photometric == PHOTOMETRIC_MINISWHITE;
}

// outIndex counts elements and srcIndex is scaled to bytes, so both count samples. Copying bytes
// also means src need not be aligned for Word.
template <typename Word>
void storeWord(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex) {
  // Words arrive in the host's byte order; copy the bits, whatever they mean.
  std::memcpy(static_cast<Word*>(zuGetData(out)) + outIndex, src + srcIndex * sizeof(Word),
              sizeof(Word));
}

}  // namespace

void storeOneBit(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo& info) {
  // The first sample is the highest bit of a byte: index 10 is in byte 1, shifted down by 7 - 2 =
  // 5.
  uint8_t v = (src[srcIndex >> 3] >> (7 - (srcIndex & 7))) & 1;
  if (isMinIsWhite(info)) v = 1 - v;
  static_cast<uint8_t*>(zuGetData(out))[outIndex] = v;
}

void storeByte(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
               const ImageInfo& info) {
  uint8_t v = src[srcIndex];
  if (isMinIsWhite(info)) v = 255 - v;
  static_cast<uint8_t*>(zuGetData(out))[outIndex] = v;
}

void storeWord16(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo&) {
  storeWord<uint16_t>(out, outIndex, src, srcIndex);
}

void storeWord32(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo&) {
  storeWord<uint32_t>(out, outIndex, src, srcIndex);
}

void storeWord64(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo&) {
  storeWord<uint64_t>(out, outIndex, src, srcIndex);
}

void storeBitField(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                   const ImageInfo& info) {
  const unsigned bits = info.bitsPerSample;
  // The position is counted in bits: sample 3 at 12 bits starts at bit 36.
  const uint32_t v = readBitField(src, uint64_t(bits) * srcIndex, bits);
  void* data = zuGetData(out);
  // Depths 8 and 16 have stores of their own; here they would be written as 16-bit and 32-bit
  // elements, wider than those stores write.
  if (bits < 8) {
    uint8_t b = static_cast<uint8_t>(v);
    // A 4-bit 5 becomes 15 - 5 = 10. The test on bits keeps a depth of 0 from indexing before the
    // table.
    if (bits >= 1 && isMinIsWhite(info)) b = kMinIsWhiteMaximum[bits - 1] - b;
    static_cast<uint8_t*>(data)[outIndex] = b;
  } else if (bits < 16) {
    static_cast<uint16_t*>(data)[outIndex] = static_cast<uint16_t>(v);
  } else {
    static_cast<uint32_t*>(data)[outIndex] = v;
  }
}

SampleStoreFn sampleStoreFor(uint16_t bitsPerSample) {
  switch (bitsPerSample) {
    case 1:
      return storeOneBit;
    case 8:
      return storeByte;
    case 16:
      return storeWord16;
    case 32:
      return storeWord32;
    case 64:
      return storeWord64;
    default:
      // A depth of 12 or 24 goes to the bit field store, but 48 gives null, which the caller must
      // check for before calling.
      return bitsPerSample <= 32 ? storeBitField : nullptr;
  }
}

void extractBitField(void* destination, uint64_t j, unsigned n, const uint8_t* scanline) {
  // A width out of range leaves the destination untouched.
  if (n == 0 || n > 32) return;
  const uint32_t v = readBitField(scanline, j * n, n);
  // The limits are inclusive, unlike in storeBitField: 8 bits fill one byte, 9 to 16 fill two, and
  // 17 or more fill four.
  if (n <= 8) {
    *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(v);
  } else if (n <= 16) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(destination, &w, sizeof w);
  } else {
    std::memcpy(destination, &v, sizeof v);
  }
}

bool tileIntersectsRegion(uint64_t x, uint64_t y, const PixelRegion& r, const BlockGrid& g) {
  // Both ends are inclusive, so width and length must be at least 1. A tile at x = 64 of width 64
  // ends at column 127: it misses a region starting at column 128 and meets one starting at 127.
  const uint64_t lastCol = x + g.width - 1;
  const uint64_t lastRow = y + g.length - 1;
  const bool colsMiss =
      (x < r.colStart && lastCol < r.colStart) || (x > r.colStop && lastCol > r.colStop);
  const bool rowsMiss =
      (y < r.rowStart && lastRow < r.rowStart) || (y > r.rowStop && lastRow > r.rowStop);
  return !colsMiss && !rowsMiss;
}
