// Scanlines are decoded one at a time, top to bottom, into a block of rows;
// each full block is then placed into the result in one pass, or, where a
// scanline is a row of a row-major result as it stands, whole strips are
// decoded into the result itself.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/host_interface.h"
#include "base/tiff_errors.h"
#include "describe/image_info.h"

// How many scanlines of rowBytes (decoded plus unpacked) one block holds: 64
// where the block stays within 2 MiB, so that each destination column run of
// bytes fills a cache line and can be streamed out (shorter blocks read a
// whole image much slower: bench/README.md); a multiple of 16, so that
// whole register squares cover the block.
inline uint32_t scanlineBlockRows(uint64_t rowBytes, uint32_t height) {
  constexpr uint64_t kBudget = uint64_t(2) << 20;
  uint64_t rows = rowBytes ? kBudget / rowBytes : 64;
  rows = std::clamp<uint64_t>(rows / 16 * 16, 16, 64);
  return static_cast<uint32_t>(std::min<uint64_t>(rows, std::max<uint32_t>(height, 1)));
}

// The distance between rows of a block: a whole number of cache lines, and
// one line more, so that rows whose length is a multiple of a large power of
// two do not all fall into the same cache sets when the block is read down
// its columns.
inline size_t blockRowStride(size_t rowBytes) {
  return (rowBytes + 63) / 64 * 64 + 64;
}

// The rows one walk reads: all of them, or one thread's band, which starts
// on a strip so that its first scanline is the first its handle decodes.
struct RowBand {
  TIFF* tif;
  uint32_t first;
  uint32_t end;           // exclusive
  bool asksHost = false;  // on the calling thread: Ctrl-C ends the read between blocks
};

// Reads the band's rows of plane 0 straight into the rows of a row-major
// result, rowBytes apart from its row 0, where each scanline is a result row
// as it stands: a strip at a time, each strip's rows being rows of the
// result end to end, so that libtiff reads an uncompressed strip from the
// file straight into its place (no copy through its own strip buffer).
// after(row) runs on each row as it arrives (an inversion, say). False when
// a strip could not be read or libtiff reported an error for it: the
// general reader then decides what the damaged strip becomes.
template <typename After>
bool readScanlinesInto(const ImageInfo& info, const RowBand& band, uint8_t* out, size_t rowBytes,
                       After after) {
  const uint32_t rps = info.rowsPerStrip;
  if (rps == 0 || rowBytes != info.scanlineBytes) return false;
  markTiffErrors();
  for (uint64_t y0 = band.first; y0 < band.end; y0 += rps) {
    if (band.asksHost) zuCheckInterrupt();
    const uint32_t strip = static_cast<uint32_t>(y0 / rps);
    const uint64_t rows = std::min<uint64_t>(rps, info.height - y0);
    const uint64_t bytes = rows * rowBytes;
    uint8_t* first = out + y0 * rowBytes;
    // libtiff reads an uncompressed strip's rows from its offset whatever
    // its byte count says: a strip shorter than its rows would take the
    // next strip's bytes as its own, where reading it row by row fails.
    if (info.compression == COMPRESSION_NONE && strileExtentOf(band.tif, strip).bytes < bytes) {
      return false;
    }
    if (TIFFReadEncodedStrip(band.tif, strip, first, static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes) ||
        firstTiffErrorSinceMark()) {
      return false;
    }
    for (uint64_t i = 0; i < rows; ++i) after(first + i * rowBytes);
  }
  return true;
}

// Reads the band's rows of one plane into block (blockRows × stride bytes),
// calling place(firstRow, rowCount) after each block. False when a scanline
// could not be read or libtiff reported an error for it.
template <typename Place>
bool readScanlineBlocks(const RowBand& band, uint16_t plane, uint8_t* block, size_t stride,
                        uint32_t blockRows, Place place) {
  markTiffErrors();
  for (uint64_t y0 = band.first; y0 < band.end; y0 += blockRows) {
    if (band.asksHost) zuCheckInterrupt();
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockRows, band.end - y0));
    for (uint32_t i = 0; i < n; ++i) {
      if (TIFFReadScanline(band.tif, block + i * stride, static_cast<uint32_t>(y0 + i), plane) ==
              -1 ||
          firstTiffErrorSinceMark()) {
        return false;
      }
    }
    place(static_cast<uint32_t>(y0), n);
  }
  return true;
}
