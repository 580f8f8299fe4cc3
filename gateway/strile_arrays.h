// Where a directory keeps its strile arrays (the offsets and byte counts of
// its strips or tiles), read from the directory's own bytes. Over HTTP
// libtiff reads the entries of these arrays as a read needs them, a few
// kilobytes at a time, each a round trip of its own; knowing where they lie,
// the parts a read needs are fetched at once, before it asks.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "readers/bytes_read.h"

struct StrileArray {
  uint64_t offset = 0;  // of its first entry; 0: none, or its entries lie in the directory
  uint64_t count = 0;
  uint32_t entryBytes = 0;
};

struct StrileArrays {
  StrileArray offsets, byteCounts;
};

// The arrays of the directory at directoryOffset of the calling handle tif's
// file (its byte order and format, classic or BigTIFF); both empty when the
// directory cannot be read or names none.
StrileArrays strileArraysOf(TIFF* tif, uint64_t directoryOffset, bool tiled);

// The file's bytes that hold the entries of the striles in both arrays, in
// the pieces libtiff reads them in: whole 4 KiB pages, one more after each
// run, runs less than 64 KiB apart joined.
std::vector<FileRange> strileEntryRanges(const StrileArrays& arrays,
                                         const std::vector<uint32_t>& striles, uint64_t fileSize);
