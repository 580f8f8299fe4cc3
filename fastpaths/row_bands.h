// The stripped whole-image readers on several threads: the image's rows cut
// into bands of whole strips, one per thread, each read by scanlines on the
// thread's own handle into the thread's own blocks.
#pragma once

#include <algorithm>

#include "fastpaths/scanline_blocks.h"
#include "gateway/worker_set.h"

// walk(band, workers, worker, out) places the band's rows; see readOnWorkers
// for the rest.
template <typename Create, typename Walk>
zuArray* readRowBandsOnThreads(const ImageInfo& info, uint32_t threads, std::vector<size_t> scratch,
                               uint64_t resultBytes, size_t lineRows, Create create, Walk walk) {
  const uint32_t rps = info.rowsPerStrip;
  const size_t strips = (size_t(info.height) + rps - 1) / rps;
  const uint16_t planes = info.planarConfig == PLANARCONFIG_SEPARATE ? info.samplesPerPixel : 1;
  const uint64_t decoded = info.stripBytes * strips * planes;
  return readOnWorkers(
      info, workerCount(info, threads, strips, decoded), std::move(scratch), resultBytes, strips,
      lineRows, [&](size_t strip) { return strip * rps; }, create,
      [&](WorkerSet& workers, size_t w, size_t first, size_t end, void* out) {
        const RowBand band{
            workers.tif(w), static_cast<uint32_t>(first * rps),
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t(end) * rps, info.height))};
        if (!walk(band, workers, w, out)) return false;
        for (uint16_t p = 0; p < planes; ++p) {
          workers.releaseStriles(w, first + uint64_t(p) * strips, end + uint64_t(p) * strips);
        }
        return true;
      });
}
