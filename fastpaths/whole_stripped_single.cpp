#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/scanline_blocks.h"
#include "region/block_transpose.h"

namespace {

// Samples that are whole words go from the scanline block straight into
// the result.
template <typename T, typename Op>
bool placeWords(const ImageInfo& info, T* out, Op op) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, info.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const size_t stride = rowStride / sizeof(T);
  return readScanlineBlocks(info.tif, info.height, 0, block.data(), rowStride, blockRows,
                            [&](uint32_t y0, uint32_t n) {
                              transposeToColumns(reinterpret_cast<const T*>(block.data()), stride,
                                                 1, n, info.width, out + y0, info.height, op);
                            });
}

// Packed samples are unpacked by the row kernel a block of scanlines at a
// time (MinIsWhite inversion included), then placed.
template <typename T>
bool placeUnpacked(const ImageInfo& info, T* out) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  const size_t unpackedRow = blockRowStride(size_t(info.width) * sizeof(T));
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes + unpackedRow, info.height);
  ScratchBuffer block(bufferBytes(blockRows, scanlineBytes));
  ScratchBuffer unpacked(bufferBytes(blockRows, unpackedRow));
  const size_t unpackedStride = unpackedRow / sizeof(T);
  if (!block.ok() || !unpacked.ok()) return false;
  T* rows = reinterpret_cast<T*>(unpacked.data());
  return readScanlineBlocks(
      info.tif, info.height, 0, block.data(), scanlineBytes, blockRows,
      [&](uint32_t y0, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
          info.storeRow(rows, i * unpackedStride, 1, block.data() + i * scanlineBytes, 0, 1,
                        info.width, info);
        }
        transposeToColumns(rows, unpackedStride, 1, n, info.width, out + y0, info.height);
      });
}

bool placeSingle(const ImageInfo& info, zuArray* result) {
  void* out = zuGetData(result);
  switch (info.bitsPerSample) {
    case 8:
      if (info.photometric == PHOTOMETRIC_MINISWHITE) {
        return placeWords(info, static_cast<uint8_t*>(out), InvertSample{255});
      }
      return placeWords(info, static_cast<uint8_t*>(out), KeepSample());
    case 16:
      return placeWords(info, static_cast<uint16_t*>(out), KeepSample());
    case 32:
      return placeWords(info, static_cast<uint32_t*>(out), KeepSample());
    default:
      if (info.bitsPerSample < 8) return placeUnpacked(info, static_cast<uint8_t*>(out));
      return placeUnpacked(info, static_cast<uint16_t*>(out));
  }
}

}  // namespace

zuArray* readWholeStrippedSingle(const ImageInfo& info) {
  const size_t dims[2] = {info.height, info.width};
  const zuClassID classId = info.wholeImageClass;
  zuArray* result = classId == zuClassLogical
                        ? zuCreateLogicalArray_730(2, dims)
                        : zuCreateUninitNumericArray(2, dims, classId, zuReal);
  if (!placeSingle(info, result)) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
