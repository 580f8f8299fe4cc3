#include "parallel/worker_count.h"

#include <tiffio.h>

#include <algorithm>

#include "base/host_interface.h"
#include "base/worker_threads.h"

// Below these a thread's share is gone in the time it takes to start one
// and open its handle: compressed pieces cost their decoding, uncompressed
// ones only a copy (bench/README.md has the figures).
extern "C" __attribute__((weak)) uint64_t ovlenBytesPerThread(int compressed) {
  return compressed ? uint64_t(128) << 10 : uint64_t(8) << 20;
}

bool decodesIndependently(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
    case COMPRESSION_WEBP:
      return true;
    default:
      // Old-style JPEG keeps decoder state from strip to strip; anything
      // else is not known to be safe.
      return false;
  }
}

size_t workerCount(uint16_t compression, uint32_t requested, size_t pieces, uint64_t decodedBytes) {
  if (requested == 1 || pieces < 2 || !decodesIndependently(compression)) return 1;
  size_t n = requested == 0 ? poolWorkers() : std::min<size_t>(requested, kMaxThreads);
  n = std::min(n, pieces);
  const uint64_t share =
      std::max<uint64_t>(1, ovlenBytesPerThread(compression != COMPRESSION_NONE));
  n = std::min<uint64_t>(n, std::max<uint64_t>(1, decodedBytes / share));
  return n;
}

bool callCanTake(uint64_t bytes) {
  constexpr uint64_t kMargin = uint64_t(64) << 10;
  const uint64_t available = zuGetMemoryAvailable();
  return available >= kMargin && bytes <= available - kMargin;
}
