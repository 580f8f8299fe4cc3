#include "gateway/remote_bytes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "base/host_interface.h"

namespace {

// Ranges less than this apart are fetched in one GET, gap included: over a
// network a request costs a round trip, in which tens of milliseconds'
// worth of bytes would have come.
constexpr uint64_t kJoinGap = 256 * 1024;

// A joined span holds at most an even share of the read's bytes among the
// connections, so that all of them fetch at once and each makes one
// request where it can: over a network another round of requests costs
// more than decoding waits for a span to come whole. Not below 1 MiB, so
// that a small read's neighbouring blocks come in one request.
constexpr uint64_t kSmallestSpan = 1024 * 1024;
constexpr uint64_t kLargestSpan = 16 * 1024 * 1024;

// How often a reader on the calling thread, waiting for bytes, asks whether
// the call was interrupted.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

bool onCallingThread(const RemoteBytes& remote) {
  return std::this_thread::get_id() == remote.callingThread;
}

// Ctrl-C is seen on the calling thread only: the host is asked nothing on
// another.
bool interrupted(const RemoteBytes& remote) {
  return onCallingThread(remote) && zuInterruptPending();
}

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

// A block fetched for a small read starts this far before it, where
// nothing cached lies: writers put a directory's strile arrays and long
// values just before it, which libtiff reads next.
constexpr uint64_t kBlockLead = 16 * 1024;

uint64_t blockStartFor(const RemoteBytes& remote, uint64_t position) {
  uint64_t start = position - std::min(position, kBlockLead);
  auto after = remote.blocks.upper_bound(position);
  if (after != remote.blocks.begin()) {
    const auto& [first, bytes] = *std::prev(after);
    start = std::max(start, first + bytes.size());
  }
  return std::min(start, position);
}

// The span after position's, or spans.end().
std::vector<FetchedSpan>::iterator spanAfter(RemoteBytes& remote, uint64_t position) {
  return std::upper_bound(remote.spans.begin(), remote.spans.end(), position,
                          [](uint64_t p, const FetchedSpan& s) { return p < s.first; });
}

// The span that holds position and has not been dropped, or null.
FetchedSpan* liveSpanAt(RemoteBytes& remote, uint64_t position) {
  auto after = spanAfter(remote, position);
  if (after == remote.spans.begin()) return nullptr;
  FetchedSpan& span = *std::prev(after);
  if (position >= span.end || span.state == SpanState::dropped) return nullptr;
  return &span;
}

// What a span thread fetches next: a span a reader waits for, else the
// next in order while the bytes held allow; null when none.
FetchedSpan* spanToFetch(RemoteBytes& remote) {
  while (remote.nextSpan < remote.spans.size() &&
         remote.spans[remote.nextSpan].state != SpanState::waiting) {
    ++remote.nextSpan;
  }
  for (size_t i = remote.nextSpan; i < remote.spans.size(); ++i) {
    FetchedSpan& span = remote.spans[i];
    if (span.state == SpanState::waiting && span.awaited) return &span;
  }
  if (remote.nextSpan == remote.spans.size()) return nullptr;
  if (remote.heldBytes >= remote.heldLimit) return nullptr;
  return &remote.spans[remote.nextSpan];
}

bool spansLeft(const RemoteBytes& remote) {
  for (size_t i = remote.nextSpan; i < remote.spans.size(); ++i) {
    if (remote.spans[i].state == SpanState::waiting) return true;
  }
  return false;
}

void dropSpan(RemoteBytes& remote, FetchedSpan& span) {
  remote.heldBytes -= span.end - span.first;
  span.state = SpanState::dropped;
  span.bytes.reset();
  remote.changed.notify_all();  // room for the next span
}

// Drops the span once all its bytes have come and been read.
void dropIfRead(RemoteBytes& remote, FetchedSpan& span) {
  if (span.state == SpanState::arrived && span.unread == 0 && span.copying == 0) {
    dropSpan(remote, span);
  }
}

// Every thread's reads and fetches end.
void stopAll(RemoteBytes& remote) {
  remote.stopping = true;
  remote.changed.notify_all();
  for (FetchedSpan& span : remote.spans) span.came->notify_all();
}

bool stopped(RemoteBytes& remote) {
  if (!remote.stopping.load(std::memory_order_relaxed)) return false;
  FetchFailure failure;
  failure.kind = FetchFailureKind::abandoned;
  fetchFailed(remote, failure);
  return true;
}

// One span thread: its own connection, spans one after another until none
// is left or the call ends.
void fetchSpans(RemoteBytes& remote) {
  RangeFetcher fetcher;
  {
    std::lock_guard<std::mutex> held(remote.fetcherLock);
    openRangeFetcherLike(fetcher, remote.fetcher);
  }
  fetcher.abandon = [&remote] { return remote.stopping.load(std::memory_order_relaxed); };
  std::unique_lock<std::mutex> held(remote.lock);
  for (;;) {
    FetchedSpan* span = nullptr;
    remote.changed.wait(held, [&] {
      span = remote.stopping ? nullptr : spanToFetch(remote);
      return span || remote.stopping || !spansLeft(remote);
    });
    if (!span) break;
    span->state = SpanState::fetching;
    remote.heldBytes += span->end - span->first;
    const uint64_t first = span->first, length = span->end - span->first;
    held.unlock();
    // Written by this thread alone, beyond `arrived`; read by others below it.
    uint8_t* buffer = new (std::nothrow) uint8_t[length];
    RangeSink sink;
    sink.bytes = buffer;
    sink.arrived = [&remote, span](uint64_t filled) {
      std::lock_guard<std::mutex> arriving(remote.lock);
      span->arrived = filled;
      if (filled < span->wakeAt) return;
      span->wakeAt = UINT64_MAX;
      span->came->notify_all();
    };
    FetchFailure failure;
    if (buffer) {
      held.lock();
      span->bytes.reset(buffer);
      held.unlock();
      failure = fetchRangeInto(fetcher, first, length, sink);
    } else {
      failure.kind = FetchFailureKind::transfer;
      failure.detail = "no memory for the range's bytes";
    }
    held.lock();
    span->state = failure.ok() ? SpanState::arrived : SpanState::failed;
    span->failure = failure;
    span->came->notify_all();
    dropIfRead(remote, *span);
    remote.changed.notify_all();
  }
}

// What a read from a span gave.
struct SpanRead {
  size_t copied = 0;
  bool failed = false;
  bool cutShort = false;  // the span's body ends before position
};

// Whether the span's bytes up to `need` have come, or never will.
bool settled(const FetchedSpan& span, uint64_t need) {
  return span.state == SpanState::arrived || span.state == SpanState::failed ||
         (span.state == SpanState::fetching && span.arrived >= need);
}

// Waits for the bytes from position on, as many as asked that the span
// holds, then copies them.
SpanRead readSpan(RemoteBytes& remote, std::unique_lock<std::mutex>& held, FetchedSpan& span,
                  uint8_t* out, size_t size, uint64_t position) {
  if (span.state == SpanState::waiting && !span.awaited) {
    span.awaited = true;
    remote.changed.notify_all();
  }
  const uint64_t skip = position - span.first;
  const uint64_t need = std::min<uint64_t>(skip + size, span.end - span.first);
  const bool calling = onCallingThread(remote);
  while (!settled(span, need)) {
    if (stopped(remote)) return SpanRead{0, true, false};
    span.wakeAt = std::min(span.wakeAt, need);
    if (!calling) {
      span.came->wait(held);
      continue;
    }
    span.came->wait_for(held, kInterruptPoll);
    held.unlock();
    const bool stop = interrupted(remote);
    held.lock();
    if (stop) stopAll(remote);
  }
  if (span.state == SpanState::failed) {
    fetchFailed(remote, span.failure);
    return SpanRead{0, true, false};
  }
  if (skip >= span.arrived) return SpanRead{0, false, true};  // arrived, cut short
  // Bytes below `arrived` no longer change: they are copied without the
  // lock, while the span's fetch and other readers go on.
  const size_t n = std::min<uint64_t>(size, span.arrived - skip);
  const uint8_t* from = span.bytes.get() + skip;
  ++span.copying;
  held.unlock();
  std::memcpy(out, from, n);
  held.lock();
  --span.copying;
  span.unread -= std::min<uint64_t>(span.unread, n);
  dropIfRead(remote, span);
  return SpanRead{n, false, false};
}

// Fetches on the calling connection, without the lock: the span threads
// and other readers go on meanwhile.
FetchFailure fetchOnDemand(RemoteBytes& remote, std::unique_lock<std::mutex>& held, uint64_t offset,
                           uint64_t length, std::vector<uint8_t>& bytes) {
  held.unlock();
  FetchFailure failure;
  {
    std::lock_guard<std::mutex> fetching(remote.fetcherLock);
    failure = fetchRange(remote.fetcher, offset, length, bytes);
  }
  held.lock();
  return failure;
}

FetchedSpan spanOf(uint64_t first, uint64_t end) {
  FetchedSpan span;
  span.first = first;
  span.end = end;
  span.unread = end - first;
  span.came = std::make_unique<std::condition_variable>();
  return span;
}

// Joins ranges, sorted, into spans of at most `largest` bytes.
std::vector<FetchedSpan> joinedSpans(std::vector<FileRange> ranges, uint64_t fileSize,
                                     uint64_t largest) {
  std::sort(ranges.begin(), ranges.end(),
            [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
  std::vector<FetchedSpan> spans;
  for (const FileRange& r : ranges) {
    if (r.offset >= fileSize) continue;
    const uint64_t end = std::min(fileSize, r.offset + std::min(r.bytes, fileSize - r.offset));
    if (end <= r.offset) continue;
    if (!spans.empty()) {
      FetchedSpan& last = spans.back();
      if (r.offset < last.end + kJoinGap && std::max(end, last.end) - last.first <= largest) {
        last.unread += end - std::max(r.offset, std::min(last.end, end));
        last.end = std::max(end, last.end);
        continue;
      }
      if (r.offset < last.end) {  // overlapping but too long to join: the rest only
        if (end <= last.end) continue;
        spans.push_back(spanOf(last.end, end));
        continue;
      }
    }
    spans.push_back(spanOf(r.offset, end));
  }
  return spans;
}

}  // namespace

RemoteBytes::~RemoteBytes() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopAll(*this);
  }
  for (std::thread& t : spanThreads) t.join();
}

FetchFailure openRemoteBytes(RemoteBytes& remote, const std::string& url,
                             const HttpSettings& settings, uint64_t wholeLimit) {
  remote.callingThread = std::this_thread::get_id();
  openFetcherShare(remote.share);
  remote.fetcher.share = &remote.share;
  openRangeFetcher(remote.fetcher, url, settings, wholeLimit);
  remote.fetcher.abandon = [&remote] {
    return remote.stopping.load(std::memory_order_relaxed) || interrupted(remote);
  };
  std::vector<uint8_t> first;
  const FetchFailure failure = fetchRange(remote.fetcher, 0, kRemoteBlockBytes, first);
  if (failure.ok()) remote.blocks.emplace(0, std::move(first));
  return failure;
}

void fetchRemoteAhead(RemoteBytes& remote, const std::vector<FileRange>& ranges,
                      unsigned connections, uint64_t heldLimit) {
  if (remote.fetcher.whole || !remote.fetcher.sizeKnown || connections == 0) return;
  if (!remote.spanThreads.empty() || !remote.spans.empty()) return;
  uint64_t total = 0;
  for (const FileRange& r : ranges) total += r.bytes;
  const uint64_t share = (total + connections - 1) / connections;
  const uint64_t largest = std::clamp(share, kSmallestSpan, kLargestSpan);
  std::vector<FetchedSpan> spans = joinedSpans(ranges, remote.fetcher.size, largest);
  if (spans.empty()) return;
  std::lock_guard<std::mutex> held(remote.lock);
  remote.spans = std::move(spans);
  remote.heldLimit = std::max(heldLimit, kLargestSpan);
  const size_t threads = std::min<size_t>(connections, remote.spans.size());
  for (size_t i = 0; i < threads; ++i)
    remote.spanThreads.emplace_back(fetchSpans, std::ref(remote));
}

namespace {

// What of the range the cache does not hold from its start on.
FileRange uncachedPart(const RemoteBytes& remote, FileRange r) {
  while (r.bytes > 0) {
    auto after = remote.blocks.upper_bound(r.offset);
    if (after == remote.blocks.begin()) break;
    const auto& [start, bytes] = *std::prev(after);
    if (r.offset - start >= bytes.size()) break;
    const uint64_t held = std::min<uint64_t>(r.bytes, bytes.size() - (r.offset - start));
    r.offset += held;
    r.bytes -= held;
  }
  return r;
}

// Ranges from `next` on, one at a time, on the fetcher's connection.
void fetchBlocksOn(RemoteBytes& remote, RangeFetcher& fetcher, const std::vector<FileRange>& ranges,
                   std::atomic<size_t>& next) {
  for (size_t i = next++; i < ranges.size(); i = next++) {
    std::vector<uint8_t> bytes;
    if (!fetchRange(fetcher, ranges[i].offset, ranges[i].bytes, bytes).ok() || bytes.empty()) {
      continue;
    }
    std::lock_guard<std::mutex> held(remote.lock);
    remote.blocks.emplace(ranges[i].offset, std::move(bytes));
  }
}

}  // namespace

void fetchRemoteBlocks(RemoteBytes& remote, const std::vector<FileRange>& ranges,
                       unsigned connections) {
  if (remote.fetcher.whole || connections == 0) return;
  std::vector<FileRange> missing;
  {
    std::lock_guard<std::mutex> held(remote.lock);
    for (const FileRange& r : ranges) {
      const FileRange part = uncachedPart(remote, r);
      if (part.bytes > 0) missing.push_back(part);
    }
  }
  if (missing.empty()) return;
  std::atomic<size_t> next{0};
  std::lock_guard<std::mutex> fetching(remote.fetcherLock);
  // Beside the calling thread, on the call's first connection, one thread
  // a connection of its own.
  std::vector<std::unique_ptr<RangeFetcher>> fetchers;
  std::vector<std::thread> threads;
  for (size_t i = 1; i < std::min<size_t>(connections, missing.size()); ++i) {
    fetchers.push_back(std::make_unique<RangeFetcher>());
    RangeFetcher& fetcher = *fetchers.back();
    openRangeFetcherLike(fetcher, remote.fetcher);
    fetcher.abandon = [&remote] { return remote.stopping.load(std::memory_order_relaxed); };
    threads.emplace_back(fetchBlocksOn, std::ref(remote), std::ref(fetcher), std::cref(missing),
                         std::ref(next));
  }
  fetchBlocksOn(remote, remote.fetcher, missing, next);
  for (std::thread& t : threads) t.join();
}

tmsize_t readRemoteBytes(RemoteBytes& remote, uint8_t* out, tmsize_t size, uint64_t position) {
  std::unique_lock<std::mutex> held(remote.lock);
  size_t done = 0;
  const size_t wanted = size_t(size);
  while (done < wanted) {
    if (stopped(remote)) return -1;
    const uint64_t at = position + done;
    if (remote.fetcher.sizeKnown && at >= remote.fetcher.size) break;
    const size_t cached = copyCached(remote, out + done, wanted - done, at);
    if (cached > 0) {
      done += cached;
      continue;
    }
    if (FetchedSpan* span = liveSpanAt(remote, at)) {
      const SpanRead got = readSpan(remote, held, *span, out + done, wanted - done, at);
      if (got.failed) return -1;
      done += got.copied;
      if (got.cutShort) break;
      continue;
    }
    // Up to the next span still to come, which brings its own bytes.
    uint64_t rest = wanted - done;
    auto next = spanAfter(remote, at);
    while (next != remote.spans.end() && next->state == SpanState::dropped) ++next;
    if (next != remote.spans.end()) rest = std::min(rest, next->first - at);
    std::vector<uint8_t> bytes;
    if (rest <= kRemoteBlockBytes) {
      const uint64_t start = blockStartFor(remote, at);
      const FetchFailure failure = fetchOnDemand(remote, held, start, kRemoteBlockBytes, bytes);
      if (fetchFailed(remote, failure)) return -1;
      if (bytes.size() <= at - start) break;
      const bool cutShort = failure.cutShort;
      remote.blocks.emplace(start, std::move(bytes));
      if (cutShort) {
        done += copyCached(remote, out + done, wanted - done, at);
        break;
      }
      continue;
    }
    const FetchFailure failure = fetchOnDemand(remote, held, at, rest, bytes);
    if (fetchFailed(remote, failure)) return -1;
    if (bytes.empty()) break;
    std::memcpy(out + done, bytes.data(), bytes.size());
    done += bytes.size();
    if (failure.cutShort) break;
  }
  return tmsize_t(done);
}
