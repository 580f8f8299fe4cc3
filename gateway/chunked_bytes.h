// Bytes appended in blocks of call memory that never move: a column of a
// long chain grows without copying what it holds, and without the freed
// blocks of a doubling vector, which left the C library's heap so
// fragmented that a third of a long chain's time went to its free lists.
#pragma once

#include <cstddef>
#include <vector>

class ChunkedBytes {
 public:
  ChunkedBytes() = default;
  ChunkedBytes(const ChunkedBytes&) = delete;
  ChunkedBytes& operator=(const ChunkedBytes&) = delete;
  ChunkedBytes(ChunkedBytes&& other) noexcept;
  ChunkedBytes& operator=(ChunkedBytes&& other) noexcept;
  ~ChunkedBytes();

  void append(const void* data, size_t bytes);
  size_t size() const { return size_; }
  // Copies every byte, in order, to `out` (size() bytes).
  void copyTo(void* out) const;
  // Releases the blocks; the bytes are gone.
  void clear();

 private:
  // Blocks double from the first size to the last, so that a short chain
  // takes little and a long one few blocks. The C library maps blocks of
  // the last size on their own and unmaps them when freed, so the memory of
  // a column goes back as soon as its host array is filled (100 000
  // directories of --list: 65 MB at the peak, against 89 MB with blocks of
  // 16 KB, which stay in the heap).
  static constexpr size_t kFirstBlockBytes = 64;
  static constexpr size_t kLastBlockBytes = size_t(256) << 10;
  struct Block {
    unsigned char* data;
    size_t capacity;
    size_t used;
  };
  std::vector<Block> blocks_;
  size_t size_ = 0;
};
