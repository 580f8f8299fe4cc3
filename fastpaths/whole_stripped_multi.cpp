#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/scanline_blocks.h"
#include "region/block_transpose.h"

namespace {

template <typename T>
bool placeContig(const ImageInfo& info, size_t scanlineBytes, T* out) {
  const size_t spp = info.samplesPerPixel;
  const size_t planeElements = size_t(info.height) * info.width;
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, info.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const T* src = reinterpret_cast<const T*>(block.data());
  return readScanlineBlocks(
      info.tif, info.height, 0, block.data(), rowStride, blockRows, [&](uint32_t y0, uint32_t n) {
        transposePixelsToColumns(src, rowStride / sizeof(T), spp, spp, n, info.width, out + y0,
                                 info.height, planeElements);
      });
}

template <typename T>
bool placeSeparate(const ImageInfo& info, size_t scanlineBytes, T* out) {
  const size_t planeElements = size_t(info.height) * info.width;
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, info.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const T* src = reinterpret_cast<const T*>(block.data());
  for (uint16_t p = 0; p < info.samplesPerPixel; ++p) {
    T* plane = out + p * planeElements;
    const bool ok = readScanlineBlocks(
        info.tif, info.height, p, block.data(), rowStride, blockRows, [&](uint32_t y0, uint32_t n) {
          transposeToColumns(src, rowStride / sizeof(T), 1, n, info.width, plane + y0, info.height);
        });
    if (!ok) return false;
  }
  return true;
}

template <typename T>
bool placePlanes(const ImageInfo& info, zuArray* result) {
  T* out = static_cast<T*>(zuGetData(result));
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  return info.planarConfig == PLANARCONFIG_SEPARATE ? placeSeparate(info, scanlineBytes, out)
                                                    : placeContig(info, scanlineBytes, out);
}

}  // namespace

zuArray* readWholeStrippedMulti(const ImageInfo& info) {
  const size_t dims[3] = {info.height, info.width, info.samplesPerPixel};
  zuArray* result = zuCreateUninitNumericArray(3, dims, info.wholeImageClass, zuReal);
  const bool ok = info.bitsPerSample == 8 ? placePlanes<uint8_t>(info, result)
                                          : placePlanes<uint16_t>(info, result);
  if (!ok) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
