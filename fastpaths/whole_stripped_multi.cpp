#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/row_bands.h"
#include "fastpaths/scanline_blocks.h"
#include "region/block_transpose.h"
#include "region/row_major_copy.h"

namespace {

struct MultiScratch {
  ResultOrder order;
  uint32_t blockRows;
  size_t rowStride;
  size_t bytes;
};

MultiScratch scratchOf(const ImageInfo& info, ResultOrder order) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  MultiScratch s;
  s.order = order;
  s.blockRows = scanlineBlockRows(scanlineBytes, info.height);
  s.rowStride = blockRowStride(scanlineBytes);
  // Contiguous scanlines placed row-major are decoded into the result, with
  // no block.
  const bool inPlace = order == ResultOrder::rowMajor && info.planarConfig != PLANARCONFIG_SEPARATE;
  s.bytes = inPlace ? 0 : bufferBytes(s.blockRows, s.rowStride);
  return s;
}

template <typename T>
bool placeContig(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
                 T* out) {
  const size_t spp = info.samplesPerPixel;
  const size_t planeElements = size_t(info.height) * info.width;
  const T* src = reinterpret_cast<const T*>(block);
  if (s.order == ResultOrder::rowMajor) {
    // Contiguous scanlines are rows of the result as they stand: decoded in
    // place, with no block.
    return readScanlinesInto(band, reinterpret_cast<uint8_t*>(out),
                             size_t(info.width) * spp * sizeof(T), [](uint8_t*) {});
  }
  return readScanlineBlocks(band, 0, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
    transposePixelsToColumns(src, s.rowStride / sizeof(T), spp, spp, n, info.width, out + y0,
                             info.height, planeElements);
  });
}

template <typename T>
bool placeSeparate(const ImageInfo& info, const RowBand& band, const MultiScratch& s,
                   uint8_t* block, T* out) {
  const size_t spp = info.samplesPerPixel;
  const bool rowMajor = s.order == ResultOrder::rowMajor;
  const size_t planeElements = rowMajor ? 1 : size_t(info.height) * info.width;
  const size_t rowElements = size_t(info.width) * spp;
  const size_t stride = s.rowStride / sizeof(T);
  const T* src = reinterpret_cast<const T*>(block);
  for (uint16_t p = 0; p < spp; ++p) {
    T* plane = out + p * planeElements;
    const bool ok =
        readScanlineBlocks(band, p, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
          if (rowMajor) {
            copyToRowMajor(src, RowMajorSource{ptrdiff_t(stride), 1, 1}, n, info.width, 1,
                           plane + y0 * rowElements, RowMajorTarget{rowElements, spp, 1});
          } else {
            transposeToColumns(src, stride, 1, n, info.width, plane + y0, info.height);
          }
        });
    if (!ok) return false;
  }
  return true;
}

template <typename T>
bool placePlanes(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
                 void* out) {
  T* elements = static_cast<T*>(out);
  return info.planarConfig == PLANARCONFIG_SEPARATE ? placeSeparate(info, band, s, block, elements)
                                                    : placeContig(info, band, s, block, elements);
}

bool placeBand(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
               void* out) {
  return info.bitsPerSample == 8 ? placePlanes<uint8_t>(info, band, s, block, out)
                                 : placePlanes<uint16_t>(info, band, s, block, out);
}

}  // namespace

zuArray* readWholeStrippedMulti(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = createResult(plan);
  const MultiScratch s = scratchOf(info, plan.layout.order);
  ScratchBuffer block(s.bytes);
  if (!block.ok() ||
      !placeBand(info, RowBand{tif, 0, info.height}, s, block.data(), zuGetData(result))) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}

zuArray* readWholeStrippedMultiOnWorkers(const ImageInfo& info, const ReadPlan& plan,
                                         const HandleOpener& opener) {
  const MultiScratch s = scratchOf(info, plan.layout.order);
  return readRowBandsOnWorkers(info, plan, opener, {s.bytes},
                               [&](const RowBand& band, WorkerSet& workers, size_t w, void* out) {
                                 return placeBand(info, band, s, workers.buffer(w), out);
                               });
}
