#include "gateway/fetch_ahead.h"

#include <algorithm>

#include "base/host_interface.h"
#include "gateway/strile_arrays.h"
#include "readers/bytes_read.h"

namespace {

// The most fetched bytes held unread when the call sets no memory limit.
constexpr uint64_t kHeldWithoutLimit = 256ull * 1024 * 1024;

// Under a memory limit a quarter of it: the result takes the most.
uint64_t heldLimit() {
  const size_t limit = zuGetMemoryLimit();
  return limit ? uint64_t(limit) / 4 : kHeldWithoutLimit;
}

}  // namespace

void fetchAheadOfRead(TiffFile& file, const ImageInfo& info, const ReadPlan& plan) {
  RemoteBytes* remote = file.source.remote.get();
  if (!remote) return;
  const unsigned connections = remote->fetcher.settings.connections;
  // libtiff reads the strile entries the read needs on demand, a few pages
  // at a time: their pages come first, all at once, before the ranges they
  // give are known.
  const StrileArrays arrays = strileArraysOf(file.tif, info.directoryOffset, info.isTiled);
  const std::vector<uint32_t> striles = strilesReadBy(file.tif, info, plan.region);
  fetchRemoteBlocks(*remote, strileEntryRanges(arrays, striles, info.fileBytes), connections);
  const std::vector<FileRange> ranges = fileRangesReadBy(file.tif, info, plan.region);
  fetchRemoteAhead(*remote, ranges, connections, heldLimit());
}
