// The stripped whole-image readers on workers: the image's rows cut into
// bands of whole strips, taken in chunks, each read by scanlines on the
// worker's own handle into the worker's own blocks.
#pragma once

#include <algorithm>
#include <vector>

#include "describe/image_info.h"
#include "fastpaths/scanline_blocks.h"
#include "parallel/read_on_workers.h"
#include "parallel/worker_count.h"

// The strips of a stripped image, every plane's, and their decoded bytes.
inline ReadLoad rowBandLoad(const ImageInfo& info) {
  const uint32_t rps = info.rowsPerStrip;
  const size_t strips = (size_t(info.height) + rps - 1) / rps;
  return ReadLoad{strips, info.stripBytes * strips * separatePlanesOf(info)};
}

// walk(band, workers, worker, out) places the band's rows.
template <typename Walk>
class RowBandChunks : public ChunkReader {
 public:
  RowBandChunks(const ImageInfo& info, std::vector<size_t> scratch, Walk walk)
      : info_(info), scratch_(std::move(scratch)), walk_(walk) {}

  size_t pieces() const override { return rowBandLoad(info_).pieces; }
  size_t firstRowOf(size_t strip) const override { return strip * info_.rowsPerStrip; }
  std::vector<size_t> scratchBytes() const override { return scratch_; }
  bool readChunk(WorkerSet& workers, size_t w, size_t first, size_t end, void* out) const override {
    const uint32_t rps = info_.rowsPerStrip;
    const RowBand band{
        workers.tif(w), static_cast<uint32_t>(first * rps),
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t(end) * rps, info_.height))};
    return walk_(band, workers, w, out);
  }

 private:
  const ImageInfo& info_;
  std::vector<size_t> scratch_;
  Walk walk_;
};

template <typename Walk>
zuArray* readRowBandsOnWorkers(const ImageInfo& info, const ReadPlan& plan,
                               const HandleOpener& opener, std::vector<size_t> scratch, Walk walk) {
  return readOnWorkers(plan, opener, RowBandChunks<Walk>(info, std::move(scratch), walk));
}
