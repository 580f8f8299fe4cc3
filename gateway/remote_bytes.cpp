#include "gateway/remote_bytes.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies from the cached block that holds position, if one does; how many
// bytes.
size_t copyCached(const RemoteBytes& remote, uint8_t* out, size_t size, uint64_t position) {
  auto after = remote.blocks.upper_bound(position);
  if (after == remote.blocks.begin()) return 0;
  const auto& [start, bytes] = *std::prev(after);
  if (position - start >= bytes.size()) return 0;
  const size_t n = std::min<uint64_t>(size, bytes.size() - (position - start));
  std::memcpy(out, bytes.data() + (position - start), n);
  return n;
}

bool fetchFailed(RemoteBytes& remote, const FetchFailure& failure) {
  if (failure.ok()) return false;
  if (remote.failure.ok()) remote.failure = failure;
  return true;
}

}  // namespace

FetchFailure openRemoteBytes(RemoteBytes& remote, const std::string& url,
                             const HttpSettings& settings, uint64_t wholeLimit) {
  openRangeFetcher(remote.fetcher, url, settings, wholeLimit);
  std::vector<uint8_t> first;
  const FetchFailure failure = fetchRange(remote.fetcher, 0, kRemoteBlockBytes, first);
  if (failure.ok()) remote.blocks.emplace(0, std::move(first));
  return failure;
}

tmsize_t readRemoteBytes(RemoteBytes& remote, uint8_t* out, tmsize_t size, uint64_t position) {
  std::lock_guard<std::mutex> held(remote.lock);
  size_t done = 0;
  const size_t wanted = size_t(size);
  while (done < wanted) {
    const uint64_t at = position + done;
    if (remote.fetcher.sizeKnown && at >= remote.fetcher.size) break;
    const size_t cached = copyCached(remote, out + done, wanted - done, at);
    if (cached > 0) {
      done += cached;
      continue;
    }
    std::vector<uint8_t> bytes;
    const size_t rest = wanted - done;
    if (rest <= kRemoteBlockBytes) {
      if (fetchFailed(remote, fetchRange(remote.fetcher, at, kRemoteBlockBytes, bytes))) return -1;
      if (bytes.empty()) break;
      remote.blocks.emplace(at, std::move(bytes));
      continue;
    }
    if (fetchFailed(remote, fetchRange(remote.fetcher, at, rest, bytes))) return -1;
    if (bytes.empty()) break;
    std::memcpy(out + done, bytes.data(), bytes.size());
    done += bytes.size();
  }
  return tmsize_t(done);
}
