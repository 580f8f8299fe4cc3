// The bytes of a file read over HTTP, for one call: a first range large
// enough for most headers and directories, the ranges a read is known to
// take, fetched ahead, and the ranges libtiff asks for besides.
//
// Small reads (a directory's entries, a strile array) take a block of the
// first read's size and keep it, since libtiff reads a directory in several
// pieces. Before a read decodes, its ranges are joined where they lie close
// and fetched on several connections at once, each by a thread of its own,
// in the file's order but first whichever a reader waits for; a reader
// takes a block's bytes as soon as they have arrived, while the rest of
// its span is still coming, and a span is dropped once read. Other large reads fetch exactly their
// bytes on the calling connection. Nothing outlives the call.
#pragma once

#include <tiffio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/range_fetcher.h"
#include "readers/bytes_read.h"

inline constexpr uint64_t kRemoteBlockBytes = 64 * 1024;

enum class SpanState { waiting, fetching, arrived, failed, dropped };

// Bytes [first, end) of the file, fetched ahead in one GET.
struct FetchedSpan {
  uint64_t first = 0;
  uint64_t end = 0;
  uint64_t unread = 0;  // bytes of the read's ranges in it, not yet read out
  SpanState state = SpanState::waiting;
  bool awaited = false;              // a reader waits for it
  std::unique_ptr<uint8_t[]> bytes;  // from fetching on: room for end - first
  uint64_t arrived = 0;              // bytes in it so far; when arrived, fewer than end - first
                                     // where the body came short
  FetchFailure failure;              // failed: why
  // Readers wait on it for its bytes; it is told once `arrived` reaches
  // wakeAt, the least a waiting reader needs, and when the span ends.
  std::unique_ptr<std::condition_variable> came;
  uint64_t wakeAt = UINT64_MAX;
  unsigned copying = 0;  // readers copying from it without the lock: it stays
};

struct RemoteBytes {
  FetcherShare share;    // goes after every fetcher of the call
  RangeFetcher fetcher;  // the first read's connection, for reads fetched on demand
  std::mutex fetcherLock;

  std::mutex lock;                  // what follows
  std::condition_variable changed;  // for the span threads: spans to fetch, room to hold them
  std::map<uint64_t, std::vector<uint8_t>> blocks;  // by the offset of their first byte
  std::vector<FetchedSpan> spans;                   // by offset, disjoint
  size_t nextSpan = 0;                              // the first that may still wait
  uint64_t heldBytes = 0;                           // of spans fetched or fetching, not dropped
  uint64_t heldLimit = 0;                           // past it only awaited spans are fetched
  std::vector<std::thread> spanThreads;
  std::atomic<bool> stopping{false};
  FetchFailure failure;  // the first that a read met
  std::thread::id callingThread;

  RemoteBytes() = default;
  RemoteBytes(const RemoteBytes&) = delete;
  RemoteBytes& operator=(const RemoteBytes&) = delete;
  ~RemoteBytes();
};

// Gets remote ready for url and fetches the first block, which gives the
// file's size; a failure comes back for the caller to raise. Called on the
// calling thread, which alone may be interrupted.
FetchFailure openRemoteBytes(RemoteBytes& remote, const std::string& url,
                             const HttpSettings& settings, uint64_t wholeLimit);

// Starts fetching the ranges a read will take, on at most `connections`
// connections, holding no more than heldLimit bytes unread unless a reader
// waits for them. Once per call, before the read.
void fetchRemoteAhead(RemoteBytes& remote, const std::vector<FileRange>& ranges,
                      unsigned connections, uint64_t heldLimit);

// Fetches the ranges into the cache now, on at most `connections`
// connections at once, and returns when all have come; what is cached
// already is not fetched again. A range that fails is left to the read
// that needs it, which fetches it again and reports its failure.
void fetchRemoteBlocks(RemoteBytes& remote, const std::vector<FileRange>& ranges,
                       unsigned connections);

// Reads size bytes at position as pread would: fewer only at the end of
// the file or where a body came short; -1 when a fetch fails (remote.failure
// then says why).
tmsize_t readRemoteBytes(RemoteBytes& remote, uint8_t* out, tmsize_t size, uint64_t position);
