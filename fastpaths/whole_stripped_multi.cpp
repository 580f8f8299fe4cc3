#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/row_bands.h"
#include "fastpaths/scanline_blocks.h"
#include "region/place_rows.h"

namespace {

constexpr uint32_t kInterleavedRows = 8;

struct MultiScratch {
  const ResultLayout* layout;
  bool inPlace;      // contiguous scanlines are result rows as they stand
  bool interleaves;  // separate planes read side by side, each result row written once
  uint32_t blockRows;
  size_t rowStride;
  size_t bytes;
};

MultiScratch scratchOf(const ImageInfo& info, const ResultLayout& layout) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  MultiScratch s;
  s.layout = &layout;
  s.blockRows = scanlineBlockRows(scanlineBytes, info.height);
  s.rowStride = blockRowStride(scanlineBytes);
  // Contiguous scanlines that lie as the result's rows are decoded into the
  // result, with no block.
  s.inPlace = rowsLieAsScanlines(layout) && info.planarConfig != PLANARCONFIG_SEPARATE;
  // Uncompressed separate planes into rows of adjacent samples: a block of
  // every plane's rows, then each result row written once, rather than a
  // pass over the result per plane (RGB planes read at 1.8 times the copy
  // limit so). Only where a plane's scanlines are read without decoding:
  // a compressed strip would be decoded again for each block it spans.
  s.interleaves = rowsLieAsScanlines(layout) && info.planarConfig == PLANARCONFIG_SEPARATE &&
                  info.storedAsDecoded;
  if (s.interleaves) {
    // Rows read from the file with no libtiff buffer, a few at a time: a
    // block of 64 rows of every plane, 1.1 MiB, cost each worker more page
    // faults than the interleaving saved.
    s.blockRows = std::min<uint32_t>(kInterleavedRows, std::max<uint32_t>(info.height, 1));
    s.rowStride = scanlineBytes;
  }
  s.bytes = s.inPlace
                ? 0
                : bufferBytes(s.blockRows, s.rowStride, s.interleaves ? info.samplesPerPixel : 1);
  return s;
}

template <typename T>
bool placeContig(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
                 T* out) {
  const size_t spp = info.samplesPerPixel;
  const T* src = reinterpret_cast<const T*>(block);
  if (s.inPlace) {
    return readRowsInto(band, info, reinterpret_cast<uint8_t*>(out),
                        s.layout->strides.row * sizeof(T), [](uint8_t*) {});
  }
  return readScanlineBlocks(band, 0, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
    placeRows(*s.layout, src, s.rowStride / sizeof(T), spp, spp, n, info.width, out, y0, 0, 0);
  });
}

template <typename T>
bool placeSeparate(const ImageInfo& info, const RowBand& band, const MultiScratch& s,
                   uint8_t* block, T* out) {
  const size_t stride = s.rowStride / sizeof(T);
  const T* src = reinterpret_cast<const T*>(block);
  for (uint16_t p = 0; p < info.samplesPerPixel; ++p) {
    const bool ok =
        readScanlineBlocks(band, p, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
          placeRows(*s.layout, src, stride, 1, 1, n, info.width, out, y0, 0, p);
        });
    if (!ok) return false;
  }
  return true;
}

// Every plane's rows of a block side by side, then one pass that writes
// each result row with its samples interleaved.
template <typename T>
bool placeInterleaved(const ImageInfo& info, const RowBand& band, const MultiScratch& s,
                      uint8_t* block, T* out) {
  const size_t spp = info.samplesPerPixel;
  const size_t planeBytes = size_t(s.blockRows) * s.rowStride;
  for (uint64_t y0 = band.first; y0 < band.end; y0 += s.blockRows) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.blockRows, band.end - y0));
    const RowBand rows{band.tif, static_cast<uint32_t>(y0), static_cast<uint32_t>(y0 + n),
                       band.asksHost};
    if (band.asksHost) zuCheckInterrupt();
    for (uint16_t p = 0; p < spp; ++p) {
      uint8_t* plane = block + p * planeBytes;
      if (!readPlaneRows(band.tif, info, p, rows.first, n, plane) &&
          !readScanlineBlocks(rows, p, plane, s.rowStride, s.blockRows,
                              [](uint32_t, uint32_t) {})) {
        return false;
      }
    }
    interleavePlanes(reinterpret_cast<const T*>(block), planeBytes / sizeof(T),
                     s.rowStride / sizeof(T), spp, n, info.width,
                     out + size_t(y0) * s.layout->strides.row);
  }
  return true;
}

template <typename T>
bool placePlanes(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
                 void* out) {
  T* elements = static_cast<T*>(out);
  if (s.interleaves) return placeInterleaved(info, band, s, block, elements);
  return info.planarConfig == PLANARCONFIG_SEPARATE ? placeSeparate(info, band, s, block, elements)
                                                    : placeContig(info, band, s, block, elements);
}

bool placeBand(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
               void* out) {
  // Widths other than 8 are handled as 16 bits, so only those two may arrive here. The element
  // size of wholeImageClass must agree, since the samples are written through a raw pointer.
  return info.bitsPerSample == 8 ? placePlanes<uint8_t>(info, band, s, block, out)
                                 : placePlanes<uint16_t>(info, band, s, block, out);
}

}  // namespace

zuArray* readWholeStrippedMulti(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = createResult(plan);
  const MultiScratch s = scratchOf(info, plan.layout);
  ScratchBuffer block(s.bytes);
  if (!block.ok() ||
      !placeBand(info, RowBand{tif, 0, info.height, true}, s, block.data(), zuGetData(result))) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}

zuArray* readWholeStrippedMultiOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                         const HandleOpener& opener) {
  const MultiScratch s = scratchOf(info, plan.layout);
  return readRowBandsOnWorkers(info, plan, opener, {s.bytes},
                               [&](const RowBand& band, WorkerSet& workers, size_t w, void* out) {
                                 return placeBand(info, band, s, workers.buffer(w), out);
                               });
}
