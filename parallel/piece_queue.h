// Hands out a read's pieces, in order, in chunks: each worker takes the next
// chunk when it has placed its last, so that a worker started later or on a
// slower core takes fewer. A chunk is a share of what is left, (left / 2
// workers), at least one piece: large at first, single pieces at the end.
// Where firstRowOf(piece) tells the result row a piece starts at, a chunk's
// end moves forward, by at most an eighth of the chunk, to a piece that
// starts a whole cache line of a result column (rows a multiple of
// lineRows), so that two workers do not write the same line.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

template <typename FirstRow>
class PieceQueue {
 public:
  PieceQueue(size_t pieces, size_t workers, size_t lineRows, FirstRow firstRowOf)
      : pieces_(pieces),
        workers_(std::max<size_t>(1, workers)),
        lineRows_(lineRows),
        firstRowOf_(firstRowOf) {}

  // The next chunk [first, end); false when none is left.
  bool next(size_t& first, size_t& end) {
    size_t from = next_.load(std::memory_order_relaxed);
    do {
      if (from >= pieces_) return false;
      end = chunkEnd(from);
    } while (!next_.compare_exchange_weak(from, end, std::memory_order_relaxed));
    first = from;
    return true;
  }

  // Whether every piece has been handed out.
  bool drained() const { return next_.load(std::memory_order_relaxed) >= pieces_; }

  // Hands out nothing more: a failed chunk sends the whole read to one
  // thread, so the others' work is lost anyway.
  void stop() { next_.store(pieces_, std::memory_order_relaxed); }

  // Where the chunk that starts at `from` ends.
  size_t chunkEnd(size_t from) const {
    const size_t size = std::max<size_t>(1, (pieces_ - from) / (2 * workers_));
    const size_t end = from + size;
    if (lineRows_ <= 1) return end;
    for (size_t d = 0; d <= size / 8 && end + d < pieces_; ++d) {
      if (firstRowOf_(end + d) % lineRows_ == 0) return end + d;
    }
    return end;
  }

 private:
  size_t pieces_;
  size_t workers_;
  size_t lineRows_;
  FirstRow firstRowOf_;
  std::atomic<size_t> next_{0};
};
