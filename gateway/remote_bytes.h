// The bytes of a file read over HTTP, for one call: a first range large
// enough for most headers and directories, then the ranges libtiff asks
// for. Small reads (a directory's entries, a strile array) take a block of
// the first read's size and keep it, since libtiff reads a directory in
// several pieces; large ones (a strip or a tile) fetch exactly their bytes,
// which libtiff reads once. The cache goes with the call. Handles on
// several threads read through one fetcher, one at a time.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/range_fetcher.h"

inline constexpr uint64_t kRemoteBlockBytes = 64 * 1024;

struct RemoteBytes {
  RangeFetcher fetcher;
  std::mutex lock;
  std::map<uint64_t, std::vector<uint8_t>> blocks;  // by the offset of their first byte
  FetchFailure failure;                             // the first that a read met
};

// Gets remote ready for url and fetches the first block, which gives the
// file's size; a failure comes back for the caller to raise.
FetchFailure openRemoteBytes(RemoteBytes& remote, const std::string& url,
                             const HttpSettings& settings, uint64_t wholeLimit);

// Reads size bytes at position as pread would: fewer only at the end of
// the file; -1 when a fetch fails (remote.failure then says why).
tmsize_t readRemoteBytes(RemoteBytes& remote, uint8_t* out, tmsize_t size, uint64_t position);
