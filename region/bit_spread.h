// One-bit samples spread to one byte each, eight at a time: a 256-entry table
// holds, for every byte, its bits as eight bytes in memory order (most
// significant bit first), so one load and one store place eight pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::array<uint64_t, 256> makeSpreadTable() {
  std::array<uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      table[b] |= uint64_t((b >> (7 - i)) & 1) << (8 * i);
#else
      table[b] |= uint64_t((b >> (7 - i)) & 1) << (8 * (7 - i));
#endif
    }
  }
  return table;
}
inline constexpr std::array<uint64_t, 256> kSpreadBits = makeSpreadTable();

// out[k] = bit firstBit + k of bits (counted from the most significant bit of
// bits[0]), XOR flip (0 or 1), for k < count.
inline void spreadBits(const uint8_t* bits, uint64_t firstBit, size_t count, uint8_t* out,
                       uint8_t flip) {
  size_t k = 0;
  uint64_t bit = firstBit;
  for (; k < count && (bit & 7) != 0; ++k, ++bit)
    out[k] = ((bits[bit >> 3] >> (7 - (bit & 7))) & 1) ^ flip;
  const uint64_t flips = flip ? 0x0101010101010101ull : 0;
  for (; k + 8 <= count; k += 8, bit += 8) {
    const uint64_t spread = kSpreadBits[bits[bit >> 3]] ^ flips;
    std::memcpy(out + k, &spread, sizeof spread);
  }
  for (; k < count; ++k, ++bit) out[k] = ((bits[bit >> 3] >> (7 - (bit & 7))) & 1) ^ flip;
}

// For one-bit samples every Step bits (Step 2 or 4): entry b holds, as bytes
// in memory order, bits 7, 7 - Step, ... of b, the 8 / Step samples of a byte
// whose first sample is its most significant bit.
template <unsigned Step>
constexpr std::array<uint32_t, 256> makeEveryTable() {
  std::array<uint32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8 / Step; ++i) {
      const uint32_t bit = (b >> (7 - i * Step)) & 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      table[b] |= bit << (8 * i);
#else
      table[b] |= bit << (8 * (3 - i));
#endif
    }
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kEvery2nd = makeEveryTable<2>();
inline constexpr std::array<uint32_t, 256> kEvery4th = makeEveryTable<4>();

// out[k] = bit firstBit + k * Step of bits, XOR flip, for k < count. Once the
// samples start within the first Step bits of a byte, each byte gives its
// 8 / Step samples by one table load: the byte shifted so that its first
// sample is the most significant bit.
template <unsigned Step>
void spreadBitsEvery(const uint8_t* bits, uint64_t firstBit, size_t count, uint8_t* out,
                     uint8_t flip) {
  constexpr size_t kPerByte = 8 / Step;
  const std::array<uint32_t, 256>& table = Step == 2 ? kEvery2nd : kEvery4th;
  auto one = [&](uint64_t bit) {
    return uint8_t(((bits[bit >> 3] >> (7 - (bit & 7))) & 1) ^ flip);
  };
  size_t k = 0;
  uint64_t bit = firstBit;
  for (; k < count && (bit & 7) >= Step; ++k, bit += Step) out[k] = one(bit);
  const unsigned shift = unsigned(bit & 7);
  const uint32_t flips = flip ? 0x01010101u : 0;
  for (; k + kPerByte <= count; k += kPerByte, bit += 8) {
    const uint32_t spread = table[uint8_t(bits[bit >> 3] << shift)] ^ flips;
    std::memcpy(out + k, &spread, kPerByte);
  }
  for (; k < count; ++k, bit += Step) out[k] = one(bit);
}
