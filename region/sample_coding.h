// How the samples of a decoded row are coded and stored: their depth, the
// MinIsWhite inversion, and the row kernel chosen once for the depth, so that
// no loop branches on the depth per sample.
#pragma once

#include <cstddef>
#include <cstdint>

struct SampleCoding;

// Places a run of samples of one source row: sample srcFirst + k·srcStep goes
// to element outFirst + k·outStep of the result's data, for k < count, with
// MinIsWhite samples of up to 8 bits inverted.
typedef void (*SampleRowStoreFn)(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                                 uint64_t srcFirst, uint64_t srcStep, size_t count,
                                 const SampleCoding& coding);

struct SampleCoding {
  uint16_t bitsPerSample;
  // Inverted samples of up to 8 bits are stored as mask - value, which for
  // values of at most the mask (2^bits - 1) is mask XOR value; 0 stores them
  // as read.
  uint8_t invertMask;
  SampleRowStoreFn storeRow;  // null for depths no kernel takes
};

// The row kernel for a depth, or null.
SampleRowStoreFn sampleRowStoreFor(uint16_t bitsPerSample);

inline SampleCoding sampleCodingOf(uint16_t bitsPerSample, uint8_t invertMask) {
  return SampleCoding{bitsPerSample, invertMask, sampleRowStoreFor(bitsPerSample)};
}

// The invert mask of samples of this depth that are inverted: 2^bits - 1
// up to 8 bits; wider samples are never inverted.
inline uint8_t invertMaskOf(uint16_t bitsPerSample) {
  return bitsPerSample >= 1 && bitsPerSample <= 8 ? uint8_t((1u << bitsPerSample) - 1) : 0;
}

// Whether samples of this depth lie in the decoded buffer as the result's
// elements (8, 16, 32 and 64 bits); other depths are packed bit fields.
inline bool samplesAreWords(uint16_t bits) {
  return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}
