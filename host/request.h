// Building the request struct a host passes to the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_call.h"

struct RegionAxis {
  double start = 0;
  double incr = 1;
  double stop = 0;
};

struct ReadRequest {
  std::string filename;
  // The file over HTTP: the request's "url" field, set when not empty; the
  // "filename" field is then set only when filename is not empty.
  std::string url;
  // The file's bytes: the request's "bytes" field, set when present; the
  // "filename" field is then set only when filename is not empty.
  std::optional<std::vector<uint8_t>> bytes;
  // The same, lent rather than copied: bytesLent bytes at bytesLentData,
  // which must outlive the call; used when bytesLentData is set.
  const uint8_t* bytesLentData = nullptr;
  size_t bytesLent = 0;
  std::optional<double> index;
  std::optional<double> offset;
  std::optional<RegionAxis> rows;  // when either axis is set, the other
  std::optional<RegionAxis> cols;  // defaults to start 0, incr 1, stop inf
  // For the description entry point: false asks it not to count the file's
  // directories (a reader ignores it).
  bool countDirectories = true;
  // For the description entry point: true asks it to describe the selected
  // directory and every one after it on its chain.
  bool chain = false;
  // For a read: how many threads decode (0: every online CPU); unset reads on
  // the calling thread alone.
  std::optional<double> threads;
  // For a read: the order of the result's elements, "F" (column-major) or
  // "C" (row-major, the array's dimensions reversed); unset is "F".
  std::optional<std::string> order;
  // For a read: true asks a region for the samples as the whole-image read
  // returns them (its class, its inversion).
  bool storedBits = false;
  // For a read: what a strip or tile that cannot be decoded does, "error"
  // (fails the read) or "zero" (reads as zeros, with a warning); unset is
  // "error".
  std::optional<std::string> damaged;
  // For a read: true asks the info result for "halfFloats" too.
  bool halfFloats = false;
};

// A 1 × 1 struct with "filename", and "index", "offset", "pixelregion" where
// given, "countdirectories" (false) when countDirectories is false, "chain"
// (true) when chain is true, "storedbits" (true) when storedBits is true,
// "halffloats" (true) when halfFloats is true, and "threads", "order" and
// "damaged" when set. The caller owns it.
ZU_API ArrayPtr buildRequest(const ReadRequest& request);
// A 1 × 2 struct of "start", "incr", "stop": rows first, then columns.
ZU_API ArrayPtr buildPixelRegion(const RegionAxis& rows, const RegionAxis& cols);
