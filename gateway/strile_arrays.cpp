/*
 * Finds where a directory's strile offsets and byte counts lie and turns a list of striles into
 * the file ranges holding their entries. strileArraysOf reads the raw directory and has arrayOf
 * decode the two entries it looks for; its result is the input of strileEntryRanges. An unreadable
 * directory or unusable entry raises no error: the array keeps offset 0, and the second step skips
 * it.
 */
#include "gateway/strile_arrays.h"

#include <algorithm>
#include <cstring>

#include "base/file_bytes.h"

namespace {

// libtiff reads a strile array's entries on demand in pages of this size,
// two at a time from the page of the entry it needs.
constexpr uint64_t kEntryPage = 4096;
// A larger gap gives fewer ranges but more unneeded bytes in them.
constexpr uint64_t kJoinGap = 64 * 1024;

struct DirectoryFormat {
  bool bigTiff;
  bool bigEndian;  // the file's byte order
};

bool machineIsBigEndian() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

// An unsigned value of `bytes` bytes in the file's byte order.
uint64_t unsignedAt(const uint8_t* p, unsigned bytes, bool bigEndian) {
  uint64_t v = 0;
  // Most significant byte first: bytes 01 02 give 258 in a big-endian file, 513 in a little-endian
  // one.
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[bigEndian ? i : bytes - 1 - i];
  return v;
}

uint32_t entryBytesOf(uint16_t type) {
  switch (type) {
    case TIFF_SHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_IFD:
      return 4;
    case TIFF_LONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 0;
  }
}

// The array of one directory entry, if its entries lie outside the entry.
StrileArray arrayOf(const uint8_t* entry, const DirectoryFormat& f) {
  StrileArray a;
  const uint16_t type = static_cast<uint16_t>(unsignedAt(entry + 2, 2, f.bigEndian));
  const unsigned countBytes = f.bigTiff ? 8 : 4;
  const uint64_t count = unsignedAt(entry + 4, countBytes, f.bigEndian);
  const uint32_t size = entryBytesOf(type);
  // An unlisted type has size 0, tested first so that the division is defined; the division keeps
  // count * size from wrapping.
  if (size == 0 || count == 0 || count > UINT64_MAX / size) return a;
  // In a classic file two SHORTs (4 bytes) fit the value field; three (6 bytes) do not, and the
  // field then holds their file offset.
  if (count * size <= countBytes) return a;  // the entries lie in the directory
  a.offset = unsignedAt(entry + 4 + countBytes, countBytes, f.bigEndian);
  a.count = count;
  a.entryBytes = size;
  return a;
}

}  // namespace

StrileArrays strileArraysOf(TIFF* tif, uint64_t directoryOffset, bool tiled) {
  StrileArrays arrays;
  // libtiff tells only whether file and machine differ in byte order, so the file is big-endian
  // when exactly one of the two tests holds.
  const DirectoryFormat f{TIFFIsBigTIFF(tif) != 0,
                          machineIsBigEndian() != (TIFFIsByteSwapped(tif) != 0)};
  const unsigned countBytes = f.bigTiff ? 8 : 2;
  const unsigned entryBytes = f.bigTiff ? 20 : 12;
  uint8_t head[8];
  if (!readFileBytes(tif, directoryOffset, head, countBytes)) return arrays;
  const uint64_t entries = unsignedAt(head, countBytes, f.bigEndian);
  // Bounds the buffer below to 65536 * 20 bytes: a BigTIFF count is 64 bits wide and comes from
  // the file.
  if (entries == 0 || entries > 65536) return arrays;
  std::vector<uint8_t> bytes(entries * entryBytes);
  if (!readFileBytes(tif, directoryOffset + countBytes, bytes.data(), bytes.size())) return arrays;
  const uint16_t offsetsTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const uint16_t countsTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* entry = bytes.data() + i * entryBytes;
    const auto tag = static_cast<uint16_t>(unsignedAt(entry, 2, f.bigEndian));
    if (tag == offsetsTag) arrays.offsets = arrayOf(entry, f);
    if (tag == countsTag) arrays.byteCounts = arrayOf(entry, f);
  }
  return arrays;
}

std::vector<FileRange> strileEntryRanges(const StrileArrays& arrays,
                                         const std::vector<uint32_t>& striles, uint64_t fileSize) {
  // Ascending order lets the loop below extend a run only at its end and stop at the first strile
  // out of range.
  std::vector<uint32_t> sorted = striles;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<FileRange> ranges;
  for (const StrileArray* a : {&arrays.offsets, &arrays.byteCounts}) {
    if (a->offset == 0) continue;
    uint64_t first = 0, end = 0;  // the run being joined
    // Entries in bytes 5000 to 5008 give 4096 to 12288: the page they lie in and one more, cut at
    // the file's end.
    const auto flush = [&] {
      if (end <= first) return;
      const uint64_t from = first / kEntryPage * kEntryPage;
      const uint64_t to =
          std::min(fileSize, (end + kEntryPage - 1) / kEntryPage * kEntryPage + kEntryPage);
      if (to > from) ranges.push_back(FileRange{from, to - from});
    };
    for (const uint32_t s : sorted) {
      if (s >= a->count) break;
      const uint64_t at = a->offset + uint64_t(s) * a->entryBytes;
      if (at >= fileSize) break;
      // While first and end are both 0 there is no run yet. After a run ending at 1000, an entry
      // at 66535 joins it and one at 66536 starts another.
      if (end > first && at < end + kJoinGap) {
        end = at + a->entryBytes;
        continue;
      }
      flush();
      first = at;
      end = at + a->entryBytes;
    }
    flush();
  }
  // The two arrays' pages may be the same.
  std::sort(ranges.begin(), ranges.end(),
            [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
  std::vector<FileRange> joined;
  for (const FileRange& r : ranges) {
    if (!joined.empty() && r.offset <= joined.back().offset + joined.back().bytes + kJoinGap) {
      FileRange& last = joined.back();
      // A range may end inside the one before it, so the larger end is kept.
      last.bytes = std::max(last.offset + last.bytes, r.offset + r.bytes) - last.offset;
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}
