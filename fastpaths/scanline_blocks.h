// Scanlines are decoded one at a time, top to bottom, into a block of rows;
// each full block is then placed into the result in one pass, or, where a
// scanline is a row of a row-major result as it stands, decoded into the
// result itself.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/file_bytes.h"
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
// as it stands; after(row, rowStart) runs on each row as it arrives (an
// inversion, say). False when a scanline could not be read or libtiff
// reported an error for it: the general reader then decides what the
// damaged strip becomes.
template <typename After>
bool readScanlinesInto(const RowBand& band, uint8_t* out, size_t rowBytes, After after) {
  markTiffErrors();
  for (uint32_t y = band.first; y < band.end; ++y) {
    if (band.asksHost && y % 64 == 0) zuCheckInterrupt();
    uint8_t* row = out + size_t(y) * rowBytes;
    if (TIFFReadScanline(band.tif, row, y, 0) == -1 || firstTiffErrorSinceMark()) return false;
    after(row);
  }
  return true;
}

// Rows [y0, y0 + n) of one plane of an image whose stored bytes are its
// samples, read from the file into consecutive rows of `to`, strip by strip
// with no libtiff buffer between. False where a strip does not hold its
// rows' bytes within the file or a read comes up short: scanlines then
// decide.
inline bool readPlaneRows(TIFF* tif, const ImageInfo& info, uint16_t plane, uint32_t y0, uint32_t n,
                          uint8_t* to) {
  const uint32_t rps = info.rowsPerStrip;
  const uint64_t rowBytes = info.scanlineBytes;
  const uint32_t stripsPerPlane = (info.height + rps - 1) / rps;
  for (uint32_t y = y0; y < y0 + n;) {
    const uint32_t inStrip = y % rps;
    const uint32_t rows = std::min(rps - inStrip, y0 + n - y);
    const uint32_t stripRows = std::min(rps, info.height - (y - inStrip));
    const StrileExtent e = strileExtentOf(tif, plane * stripsPerPlane + y / rps);
    if (!holdsBytesInFile(e, info, stripRows * rowBytes) ||
        !readFileBytes(tif, e.offset + inStrip * rowBytes, to + uint64_t(y - y0) * rowBytes,
                       rows * rowBytes)) {
      return false;
    }
    y += rows;
  }
  return true;
}

// readScanlinesInto for an image whose stored bytes are its decoded samples:
// each strip that holds its rows' bytes within the file is read from the file
// straight into its result rows, with no libtiff buffer between (the bytes a
// scanline read would copy, so both orders read the same samples). A strip
// that does not, or a read that fails, goes by scanlines, which decide as
// they do for every image.
template <typename After>
bool readRowsInto(const RowBand& band, const ImageInfo& info, uint8_t* out, size_t rowBytes,
                  After after) {
  if (!info.storedAsDecoded || rowBytes != info.scanlineBytes) {
    return readScanlinesInto(band, out, rowBytes, after);
  }
  const uint32_t rps = info.rowsPerStrip;
  for (uint32_t y0 = band.first; y0 < band.end; y0 += rps) {
    if (band.asksHost) zuCheckInterrupt();
    const uint32_t rows = std::min(rps, band.end - y0);
    uint8_t* first = out + size_t(y0) * rowBytes;
    if (readPlaneRows(band.tif, info, 0, y0, rows, first)) {
      for (uint32_t i = 0; i < rows; ++i) after(first + size_t(i) * rowBytes);
    } else if (!readScanlinesInto(RowBand{band.tif, y0, y0 + rows, band.asksHost}, out, rowBytes,
                                  after)) {
      return false;
    }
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
