// A reader's one scratch buffer: zero-filled, reused for every strip or tile,
// released when the reader returns or an error unwinds it. Its allocation is
// the module's own and may fail; the reader then raises its memory error.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Zero-filled memory of n bytes (at least one byte), or null. Defined weak so
// that a test can put a failing allocator in its place.
void* ovlenScratchAlloc(size_t n);
void ovlenScratchFree(void* p);
}

class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t bytes) : data_(static_cast<uint8_t*>(ovlenScratchAlloc(bytes))) {}
  ~ScratchBuffer() { ovlenScratchFree(data_); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};
