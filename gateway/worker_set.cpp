#include "gateway/worker_set.h"

#include <algorithm>

namespace {
constexpr size_t kMaxThreads = 256;
}  // namespace

// Below these a thread's share is gone in the time it takes to start one
// and open its handle: compressed pieces cost their decoding, uncompressed
// ones only a copy (windows of 1 to 9 MiB of uncompressed strips were
// slower on several threads than on one).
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

size_t workerCount(const ImageInfo& info, uint32_t requested, size_t pieces,
                   uint64_t decodedBytes) {
  if (requested == 1 || pieces < 2 || !decodesIndependently(info.compression)) return 1;
  size_t n = requested == 0 ? onlineCpus() : std::min<size_t>(requested, kMaxThreads);
  n = std::min(n, pieces);
  const uint64_t share =
      std::max<uint64_t>(1, ovlenBytesPerThread(info.compression != COMPRESSION_NONE));
  n = std::min<uint64_t>(n, std::max<uint64_t>(1, decodedBytes / share));
  return n;
}

bool callCanTake(uint64_t bytes) {
  constexpr uint64_t kMargin = uint64_t(64) << 10;
  const uint64_t available = zuGetMemoryAvailable();
  return available >= kMargin && bytes <= available - kMargin;
}

WorkerSet::WorkerSet(const ImageInfo& info, size_t n, std::vector<size_t> bufferSizes,
                     uint64_t reserve)
    : handles_(info, n), perWorker_(bufferSizes.size()) {
  if (!handles_.mapped()) return;  // no worker could open its handle
  uint64_t perWorkerBytes = 0;
  for (size_t bytes : bufferSizes) perWorkerBytes += bytes;
  for (size_t i = 0; i < handles_.count(); ++i) {
    if (!callCanTake(reserve + perWorkerBytes)) break;
    bool all = true;
    for (size_t bytes : bufferSizes) {
      auto buffer = std::make_unique<ScratchBuffer>(bytes);
      if (!buffer->ok()) {
        all = false;
        break;
      }
      buffers_.push_back(std::move(buffer));
    }
    if (!all) break;
    count_ = i + 1;
  }
  buffers_.resize(count_ * perWorker_);
}
