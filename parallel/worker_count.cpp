#include "parallel/worker_count.h"

#include <tiffio.h>

#include <algorithm>

#include "base/host_interface.h"
#include "base/worker_threads.h"

extern "C" __attribute__((weak)) int ovlenThreadsAsAsked(void) {
  return 0;
}

// Measured with the benchmark binary's one-thread decode of whole images,
// the file in the page cache and not in the processor's caches (bench/README.md
// has the figures): uncompressed strips and tiles are a copy, LZW and deflate
// cost 20 to 30 times that, JPEG per byte of the RGBA raster it decodes to.
// Compressions not measured count as deflate does.
double decodeNanosPerByte(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 0.1;
    case COMPRESSION_LZW:
      return 3.0;
    case COMPRESSION_JPEG:
      return 0.7;
    default:
      return 2.0;
  }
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
  const size_t pool = poolWorkers();
  const size_t asked = requested == 0 ? pool : std::min<size_t>(requested, kMaxThreads);
  if (ovlenThreadsAsAsked()) return std::min(asked, pieces);
  // A worker beyond the calling thread pays its start (a pool thread woken,
  // a handle opened on the file) before its first piece.
  const double work = double(decodedBytes) * decodeNanosPerByte(compression);
  size_t n = std::min({asked, pool, pieces});
  // Workers beyond the fewest that take the pieces in as many rounds still
  // pay: the queue gives the pieces of a late or slow worker to the others
  // (on 11 workers, just three rounds, 32 LZW strips read in 3.15 ms; on 15,
  // 2.7 ms).
  return std::min<size_t>(n, std::max(1.0, work / kWorkerStartNanos));
}

bool callCanTake(uint64_t bytes) {
  constexpr uint64_t kMargin = uint64_t(64) << 10;
  const uint64_t available = zuGetMemoryAvailable();
  return available >= kMargin && bytes <= available - kMargin;
}
