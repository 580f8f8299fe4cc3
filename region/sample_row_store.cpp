/*
 * Copies runs of samples from a decoded row into a result array, with a kernel chosen by sample
 * depth. sampleRowStoreFor picks it from the depth alone, and callers then use one shared
 * signature whose positions count samples on the source side and elements on the result side.
 * Depths of up to 8 bits have the coding's invert mask XORed in; wider samples keep their value.
 * Packed depths turn sample numbers into bit or nibble positions, and the one-bit and four-bit
 * kernels have denser loops for consecutive samples.
 */
#include <algorithm>
#include <cstring>

#include "region/bit_field.h"
#include "region/bit_spread.h"
#include "region/sample_coding.h"

namespace {

void storeOneBitRow(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                    uint64_t srcFirst, uint64_t srcStep, size_t count, const SampleCoding& coding) {
  auto* dst = static_cast<uint8_t*>(out) + outFirst;
  const uint8_t flip = coding.invertMask;
  if (outStep == 1 && srcStep == 1) return spreadBits(src, srcFirst, count, dst, flip);
  if (outStep == 1 && srcStep == 2) return spreadBitsEvery<2>(src, srcFirst, count, dst, flip);
  if (outStep == 1 && srcStep == 4) return spreadBitsEvery<4>(src, srcFirst, count, dst, flip);
  if (outStep == 1 && srcStep <= 8) {
    // Short steps: spreading every bit of the span by table and keeping
    // every srcStep-th byte beats extracting the bits one by one.
    constexpr size_t kSpan = 512;
    uint8_t spread[kSpan];
    while (count > 0) {
      // Sized so that the span fits the buffer: with srcStep 3, n is at most 170 and spans (170 -
      // 1) * 3 + 1 = 508 of the 512 bytes.
      const size_t n = std::min<size_t>(count, kSpan / srcStep);
      spreadBits(src, srcFirst, (n - 1) * srcStep + 1, spread, flip);
      for (size_t k = 0; k < n; ++k) dst[k] = spread[k * srcStep];
      dst += n, srcFirst += n * srcStep, count -= n;
    }
    return;
  }
  // Bits are numbered from the high end of each byte: bit 10 is in src[1], shifted right by 7 - 2
  // = 5.
  uint64_t bit = srcFirst;
  for (size_t k = 0; k < count; ++k, bit += srcStep, dst += outStep) {
    *dst = ((src[bit >> 3] >> (7 - (bit & 7))) & 1) ^ flip;
  }
}

void storeByteRow(void* out, size_t outFirst, size_t outStep, const uint8_t* src, uint64_t srcFirst,
                  uint64_t srcStep, size_t count, const SampleCoding& coding) {
  auto* dst = static_cast<uint8_t*>(out) + outFirst;
  const uint8_t flip = coding.invertMask;
  const uint8_t* s = src + srcFirst;
  for (size_t k = 0; k < count; ++k, s += srcStep, dst += outStep) *dst = *s ^ flip;
}

template <typename Word>
void storeWordRow(void* out, size_t outFirst, size_t outStep, const uint8_t* src, uint64_t srcFirst,
                  uint64_t srcStep, size_t count, const SampleCoding&) {
  auto* dst = static_cast<Word*>(out) + outFirst;
  const uint8_t* s = src + srcFirst * sizeof(Word);
  const size_t step = srcStep * sizeof(Word);
  // The source is a byte pointer that may not be aligned for Word, so the element is copied by
  // memcpy instead of read through a Word pointer.
  for (size_t k = 0; k < count; ++k, s += step, dst += outStep) std::memcpy(dst, s, sizeof(Word));
}

template <typename Element>
void storeFieldsAs(Element* dst, size_t outStep, const uint8_t* src, uint64_t srcFirst,
                   uint64_t srcStep, size_t count, unsigned bits, Element flip) {
  // Positions are in bits from here on: sample 3 of a 12-bit row starts at bit 36.
  uint64_t pos = srcFirst * bits;
  const uint64_t step = srcStep * bits;
  for (size_t k = 0; k < count; ++k, pos += step, dst += outStep) {
    *dst = static_cast<Element>(readBitField(src, pos, bits)) ^ flip;
  }
}

// Every sample of a row of 4-bit samples, two to a byte.
void storeNibbles(uint8_t* dst, const uint8_t* src, uint64_t first, size_t count, uint8_t flip) {
  for (size_t k = 0; k < count; ++k) {
    const uint64_t x = first + k;
    const uint8_t byte = src[x >> 1];
    // The even sample of a pair is the high nibble: 0x3A yields 3, then 10, and with flip 15 it
    // yields 12, then 5.
    dst[k] = ((x & 1) ? (byte & 15) : (byte >> 4)) ^ flip;
  }
}

void storeNibbleRow(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                    uint64_t srcFirst, uint64_t srcStep, size_t count, const SampleCoding& coding) {
  auto* dst = static_cast<uint8_t*>(out) + outFirst;
  if (outStep == 1 && srcStep == 1)
    return storeNibbles(dst, src, srcFirst, count, coding.invertMask);
  storeFieldsAs(dst, outStep, src, srcFirst, srcStep, count, 4, coding.invertMask);
}

// Fields of other widths, into the narrowest element that holds them; only
// fields of up to 8 bits are inverted.
template <typename Element>
void storeBitFieldRow(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                      uint64_t srcFirst, uint64_t srcStep, size_t count,
                      const SampleCoding& coding) {
  const Element flip = sizeof(Element) == 1 ? Element(coding.invertMask) : Element(0);
  storeFieldsAs(static_cast<Element*>(out) + outFirst, outStep, src, srcFirst, srcStep, count,
                coding.bitsPerSample, flip);
}

}  // namespace

SampleRowStoreFn sampleRowStoreFor(uint16_t bitsPerSample) {
  switch (bitsPerSample) {
    case 1:
      return storeOneBitRow;
    case 8:
      return storeByteRow;
    case 16:
      return storeWordRow<uint16_t>;
    case 32:
      return storeWordRow<uint32_t>;
    case 64:
      return storeWordRow<uint64_t>;
    case 4:
      return storeNibbleRow;
    default:
      // Depths 1, 4 and 8 are already taken, so uint8_t fields serve 2, 3, 5, 6 and 7 bits,
      // uint16_t fields 9 to 15, and uint32_t fields 17 to 31. Depths above 32 other than 64 have
      // no kernel.
      if (bitsPerSample > 32) return nullptr;
      if (bitsPerSample < 8) return storeBitFieldRow<uint8_t>;
      return bitsPerSample < 16 ? storeBitFieldRow<uint16_t> : storeBitFieldRow<uint32_t>;
  }
}
