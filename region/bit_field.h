// Packed samples of any width up to 32 bits, first sample in the most
// significant bits of the first byte (the order in which libtiff delivers
// decoded data).
#pragma once

#include <cstddef>
#include <cstdint>

// The unsigned value of the field of `bits` bits (0 to 32) that starts at bit
// position `bitPos` (counted from the most significant bit of bytes[0]). Reads
// only the bytes that hold bits of the field. No sign extension.
inline uint32_t readBitField(const uint8_t* bytes, uint64_t bitPos, unsigned bits) {
  if (bits == 0) return 0;
  const uint8_t* p = bytes + (bitPos >> 3);
  const unsigned skip = static_cast<unsigned>(bitPos & 7);
  const unsigned span = (skip + bits + 7) >> 3;  // bytes touched, at most 5
  uint64_t acc = 0;
  for (unsigned i = 0; i < span; ++i) acc = (acc << 8) | p[i];
  const unsigned tail = span * 8 - skip - bits;
  return static_cast<uint32_t>((acc >> tail) & ((uint64_t(1) << bits) - 1));
}
