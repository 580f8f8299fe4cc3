/*
 * Keeps a sequence of bytes in separately allocated blocks, which append fills in order and copyTo
 * joins again. Each object alone owns its blocks: a move hands them over, and the destructor frees
 * them through clear. size_ stays equal to the sum of the blocks' used bytes.
 */
#include "gateway/chunked_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/host_interface.h"

ChunkedBytes::ChunkedBytes(ChunkedBytes&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(other.size_) {
  // Moving leaves other.size_ as it was, so the source is emptied by hand and can be appended to
  // again.
  other.blocks_.clear();
  other.size_ = 0;
}

ChunkedBytes& ChunkedBytes::operator=(ChunkedBytes&& other) noexcept {
  if (this != &other) {
    clear();
    blocks_ = std::move(other.blocks_);
    size_ = other.size_;
    other.blocks_.clear();
    other.size_ = 0;
  }
  return *this;
}

ChunkedBytes::~ChunkedBytes() {
  clear();
}

void ChunkedBytes::append(const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      const size_t capacity = blocks_.empty()
                                  ? kFirstBlockBytes
                                  : std::min(kLastBlockBytes, 2 * blocks_.back().capacity);
      // Call memory: past the host's limit, the call ends here.
      blocks_.push_back({static_cast<unsigned char*>(zuMalloc(capacity)), capacity, 0});
    }
    Block& last = blocks_.back();
    // A piece may straddle blocks: 100 bytes appended to an empty object put 64 in the first block
    // and 36 in a second of 128.
    const size_t n = std::min(bytes, last.capacity - last.used);
    std::memcpy(last.data + last.used, p, n);
    last.used += n;
    p += n;
    bytes -= n;
    size_ += n;
  }
}

void ChunkedBytes::copyTo(void* out) const {
  auto* q = static_cast<unsigned char*>(out);
  for (const Block& block : blocks_) {
    std::memcpy(q, block.data, block.used);
    q += block.used;
  }
}

void ChunkedBytes::clear() {
  for (const Block& block : blocks_) zuFree(block.data);
  blocks_.clear();
  size_ = 0;
}
