// The rows of the shared corpus's MANIFEST.tsv (one per image directory),
// and the request that reads a row's directory.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_call.h"
#include "host/request.h"

struct ManifestRow {
  std::string file;
  std::string dirIndex;  // "3" (main chain, one-based), "2.s1" (a SubIFD) or empty
  std::string width, height, bits, spp, photometric, compression, planar, tiled;
  std::string tileWidth, tileLength, rowsPerStrip, sampleFormat;
  std::string notes;

  bool isFaultInput() const { return notes.rfind("FAULT INPUT", 0) == 0; }
};

inline void PrintTo(const ManifestRow& row, std::ostream* os) {
  *os << row.file << " directory " << row.dirIndex;
}

// The leading number of a field such as "2 (RGB)", or -1 when there is none.
long codeOf(const std::string& field);

std::vector<ManifestRow> manifestRows();

// The request that selects the row's directory; false when a SubIFD can only
// be reached through another SubIFD's next pointer.
bool requestOfRow(const ManifestRow& row, ReadRequest& request);

// A test name made of the row's file and directory.
std::string rowTestName(const ManifestRow& row, size_t index);

// A YCbCr or JPEG-compressed directory: read through libtiff's RGBA decoding.
bool isRgbaRow(const ManifestRow& row);

// The module's error for a directory it cannot read, or empty.
std::string expectedError(const ManifestRow& row);

// [height, width, planes], without the last when it is 1.
std::vector<size_t> dimsOf(const ManifestRow& row, size_t planes);

// Reads the row's directory (a memory limit of 1 GiB: some fault inputs
// declare absurd sizes) and expects the file closed after it, a clean error
// from a fault input that fails, and the expected error of a directory the
// module cannot read. True when the read succeeded as it had to and its
// image is left to the caller to check.
bool readsAsItsRowSays(const ManifestRow& row, const ReadRequest& request, HostCallResult& result);

// Corpus files (paths below the corpus folder) that hold the same pixels in
// different byte orders, fill orders, layouts or compressions.
struct SamePixels {
  const char* name;
  std::vector<std::string> files;
};

inline void PrintTo(const SamePixels& group, std::ostream* os) {
  *os << group.name;
}

// Reads every file of the group with the region (none: the whole image) and
// expects each to succeed and give the first file's array.
void expectReadAlike(const SamePixels& group, const std::optional<RegionAxis>& rows,
                     const std::optional<RegionAxis>& cols);
