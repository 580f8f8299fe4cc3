// A reader's one scratch buffer: zero-filled unless asked otherwise, reused
// for every strip or tile, released when the reader returns or an error
// unwinds it. Its allocation may
// fail (memory exhausted, or the host's memory limit reached); the reader then
// raises its own memory error.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" {
// Zero-filled memory of n bytes (at least one byte), or null. Defined weak so
// that a test can put a failing allocator in its place.
void* ovlenScratchAlloc(size_t n);
// The same without clearing, released with ovlenScratchFree too: for buffers
// whose every byte read is written first (a worker's blocks, each strip or
// tile decoded into it before it is placed).
void* ovlenScratchAllocUncleared(size_t n);
void ovlenScratchFree(void* p);
}

// a × b × c bytes, or SIZE_MAX when the product does not fit (no allocation
// of that size can succeed, so the reader reports its memory error).
inline size_t bufferBytes(uint64_t a, uint64_t b, uint64_t c = 1) {
  uint64_t ab = 0;
  uint64_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc) || abc > SIZE_MAX) {
    return SIZE_MAX;
  }
  return static_cast<size_t>(abc);
}

// The size a memory error reports ("%ld"): sizes past LONG_MAX are reported
// as LONG_MAX.
inline long byteCountArgument(uint64_t bytes) {
  return bytes > uint64_t(LONG_MAX) ? LONG_MAX : static_cast<long>(bytes);
}

// Asks ScratchBuffer for bytes that are not cleared.
struct Uncleared {};

class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t bytes) : data_(static_cast<uint8_t*>(ovlenScratchAlloc(bytes))) {}
  ScratchBuffer(size_t bytes, Uncleared)
      : data_(static_cast<uint8_t*>(ovlenScratchAllocUncleared(bytes))) {}
  ~ScratchBuffer() { ovlenScratchFree(data_); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};
