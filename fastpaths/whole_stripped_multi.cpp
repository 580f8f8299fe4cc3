#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/row_bands.h"
#include "fastpaths/scanline_blocks.h"
#include "region/block_transpose.h"

namespace {

struct MultiScratch {
  uint32_t blockRows;
  size_t rowStride;
  size_t bytes;
};

MultiScratch scratchOf(const ImageInfo& info) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  MultiScratch s;
  s.blockRows = scanlineBlockRows(scanlineBytes, info.height);
  s.rowStride = blockRowStride(scanlineBytes);
  s.bytes = bufferBytes(s.blockRows, s.rowStride);
  return s;
}

template <typename T>
bool placeContig(const ImageInfo& info, const RowBand& band, const MultiScratch& s, uint8_t* block,
                 T* out) {
  const size_t spp = info.samplesPerPixel;
  const size_t planeElements = size_t(info.height) * info.width;
  const T* src = reinterpret_cast<const T*>(block);
  return readScanlineBlocks(band, 0, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
    transposePixelsToColumns(src, s.rowStride / sizeof(T), spp, spp, n, info.width, out + y0,
                             info.height, planeElements);
  });
}

template <typename T>
bool placeSeparate(const ImageInfo& info, const RowBand& band, const MultiScratch& s,
                   uint8_t* block, T* out) {
  const size_t planeElements = size_t(info.height) * info.width;
  const T* src = reinterpret_cast<const T*>(block);
  for (uint16_t p = 0; p < info.samplesPerPixel; ++p) {
    T* plane = out + p * planeElements;
    const bool ok =
        readScanlineBlocks(band, p, block, s.rowStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
          transposeToColumns(src, s.rowStride / sizeof(T), 1, n, info.width, plane + y0,
                             info.height);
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

zuArray* createMultiResult(const ImageInfo& info) {
  const size_t dims[3] = {info.height, info.width, info.samplesPerPixel};
  return zuCreateUninitNumericArray(3, dims, info.wholeImageClass, zuReal);
}

}  // namespace

zuArray* readWholeStrippedMulti(const ImageInfo& info) {
  zuArray* result = createMultiResult(info);
  const MultiScratch s = scratchOf(info);
  ScratchBuffer block(s.bytes);
  if (!block.ok() ||
      !placeBand(info, RowBand{info.tif, 0, info.height}, s, block.data(), zuGetData(result))) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}

zuArray* readWholeStrippedMultiOnThreads(const ImageInfo& info, uint32_t threads) {
  const MultiScratch s = scratchOf(info);
  const size_t elementBytes = zuElementSizeOfClass(info.wholeImageClass);
  const uint64_t resultBytes =
      resultBytesOf(info.height, info.width, info.samplesPerPixel, info.wholeImageClass);
  return readRowBandsOnThreads(
      info, threads, {s.bytes}, resultBytes, elementBytes, [&] { return createMultiResult(info); },
      [&](const RowBand& band, WorkerSet& workers, size_t w, void* out) {
        return placeBand(info, band, s, workers.buffer(w), out);
      });
}
