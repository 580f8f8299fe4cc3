#include "gateway/fetch_ahead.h"

#include <algorithm>

#include "base/host_interface.h"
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
  const std::vector<FileRange> ranges = fileRangesReadBy(file.tif, info, plan.region);
  fetchRemoteAhead(*remote, ranges, remote->fetcher.settings.connections, heldLimit());
}
