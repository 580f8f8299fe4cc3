// Byte ranges of one file over HTTP: ranged GETs on one kept-alive
// connection, the file's size taken from the first answer's Content-Range
// (no HEAD). The first answer's ETag and Last-Modified identify the file; a
// later answer that differs, or that fails the If-Match sent with the ETag,
// means the file changed between the reads, which is an error: never bytes
// of two versions in one result. A server that ignores Range and sends the
// whole file is read once, whole, up to a limit; further ranges come from
// that copy. Failures that may pass (429, 5xx, a reset connection, a
// timeout, a body shorter than its range) are retried after a growing,
// jittered wait. A body still short after every attempt is what the server
// has: it comes back as bytes, fewer than asked, for the reader to judge as
// it judges a file cut short. Fetching raises nothing: a failure comes back
// as a record, and raiseFetchFailure turns it into the module's error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gateway/http_settings.h"

enum class FetchFailureKind {
  none,
  notFound,             // 404, 410
  forbidden,            // 401, 403
  rangeNotSatisfiable,  // 416
  httpStatus,           // another status that retrying will not change
  retriesExhausted,     // a failure that may pass, after every attempt
  transfer,             // a failure that retrying will not change (no such host, TLS)
  badResponse,          // 206 without the range asked for
  changed,              // the file differs from the one first read
  rangesIgnored,        // the whole file, larger than the limit
  abandoned,            // the fetcher's abandon() said to stop
};

struct FetchFailure {
  FetchFailureKind kind = FetchFailureKind::none;
  long status = 0;     // the last HTTP status, 0 when none came
  std::string detail;  // what went wrong, for the message
  uint64_t first = 0;  // the range asked for, first and last byte
  uint64_t last = 0;
  int attempts = 0;
  bool cutShort = false;  // a success whose body came short on every attempt

  bool ok() const { return kind == FetchFailureKind::none; }
};

struct RangeFetcher {
  std::string url;
  HttpSettings settings;
  uint64_t wholeLimit = 0;  // the most a 200 with the whole file may hold
  void* curl = nullptr;     // the easy handle, which keeps the connection

  bool identified = false;  // etag and lastModified hold the first answer's
  bool sizeKnown = false;
  uint64_t size = 0;
  std::string etag, lastModified;
  bool whole = false;  // the server sent the whole file: it is in wholeBytes
  std::vector<uint8_t> wholeBytes;

  // Asked while a transfer runs and between retries; true stops the fetch
  // (abandoned). Unset: never.
  std::function<bool()> abandon;

  unsigned requests = 0;    // GETs sent, retries included
  long connectsOpened = 0;  // connections opened for them

  RangeFetcher() = default;
  RangeFetcher(const RangeFetcher&) = delete;
  RangeFetcher& operator=(const RangeFetcher&) = delete;
  ~RangeFetcher();
};

// Gets the fetcher ready for url; nothing is sent yet.
void openRangeFetcher(RangeFetcher& fetcher, const std::string& url, const HttpSettings& settings,
                      uint64_t wholeLimit);

// Receives a range's bytes as they come, in order, over every attempt: a
// retry after a reset or a short body asks only for what has not come.
struct RangeSink {
  uint8_t* bytes = nullptr;                      // room for the whole range from `filled` on
  uint64_t filled = 0;                           // bytes received
  std::function<void(uint64_t filled)> arrived;  // after each piece; may be unset
};

// Fetches `length` bytes from `offset` into the sink, fewer where the file
// ends first or the body came short (cutShort). Only the file first
// answered reaches the sink: a body is taken once its headers show the
// range of that file.
FetchFailure fetchRangeInto(RangeFetcher& fetcher, uint64_t offset, uint64_t length,
                            RangeSink& sink);

// Reads `length` bytes from `offset` into out, fewer where the file ends
// first (none at or past its end, once the size is known) or where the
// body came short (cutShort).
FetchFailure fetchRange(RangeFetcher& fetcher, uint64_t offset, uint64_t length,
                        std::vector<uint8_t>& out);

// A fetcher for the same file on a connection of its own: it sends the
// If-Match of the first answer and checks later answers against it.
void openRangeFetcherLike(RangeFetcher& fetcher, const RangeFetcher& first);

// Raises the module's error for a failure of fetcher's; never returns.
[[noreturn]] void raiseFetchFailure(const RangeFetcher& fetcher, const FetchFailure& failure);
