#include <optional>

#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "fastpaths/row_bands.h"
#include "fastpaths/scanline_blocks.h"
#include "region/place_rows.h"

namespace {

bool samplesArePacked(const ImageInfo& info) {
  // So 12-bit or 1-bit samples count as packed and go through info.storeRow, while 8, 16 and 32
  // bits are moved as whole words.
  return info.bitsPerSample != 8 && info.bitsPerSample != 16 && info.bitsPerSample != 32;
}

// The scratch of one walk: a block of scanlines, and for packed samples
// whose result rows are not scanlines a block of unpacked rows beside it.
// Whole-word samples whose result rows are scanlines need none: they are
// decoded into the result.
struct SingleScratch {
  const ResultLayout* layout;
  const SampleCoding* coding;
  bool rowsAreScanlines;  // the result's rows lie as unpacked scanlines do
  // Both blocks hold this many rows, so row i of one corresponds to row i of the other.
  uint32_t blockRows;
  size_t lineStride;      // bytes between scanlines in the block
  size_t unpackedStride;  // bytes between unpacked rows
  size_t blockBytes;
  size_t unpackedBytes;  // 0 for whole-word samples
};

SingleScratch scratchOf(const ImageInfo& info, const ReadPlan& plan) {
  const size_t scanlineBytes = static_cast<size_t>(info.scanlineBytes);
  SingleScratch s{};
  s.layout = &plan.layout;
  s.coding = &plan.coding;
  s.rowsAreScanlines = rowsLieAsScanlines(plan.layout);
  // The row kernel unpacks straight into result rows that lie as scanlines.
  if (!samplesArePacked(info) || s.rowsAreScanlines) {
    s.blockRows = scanlineBlockRows(scanlineBytes, info.height);
    s.lineStride = blockRowStride(scanlineBytes);
    const bool inPlace = s.rowsAreScanlines && !samplesArePacked(info);
    s.blockBytes = inPlace ? 0 : bufferBytes(s.blockRows, s.lineStride);
    return s;
  }
  s.unpackedStride = blockRowStride(size_t(info.width) * plan.layout.elementBytes);
  s.blockRows = scanlineBlockRows(scanlineBytes + s.unpackedStride, info.height);
  s.lineStride = scanlineBytes;
  s.blockBytes = bufferBytes(s.blockRows, scanlineBytes);
  s.unpackedBytes = bufferBytes(s.blockRows, s.unpackedStride);
  return s;
}

// Samples that are whole words go from the scanline block straight into
// the result.
template <typename T, typename Op>
bool placeWords(const ImageInfo& info, const RowBand& band, const SingleScratch& s, uint8_t* block,
                T* out, Op op) {
  const size_t stride = s.lineStride / sizeof(T);
  const T* lines = reinterpret_cast<const T*>(block);
  if (s.rowsAreScanlines) {
    // The scanlines are the result's rows: decoded in place, with no block.
    return readRowsInto(band, info, reinterpret_cast<uint8_t*>(out),
                        s.layout->strides.row * sizeof(T), [&](uint8_t* row) {
                          if constexpr (!std::is_same_v<Op, KeepSample>) {
                            T* samples = reinterpret_cast<T*>(row);
                            for (size_t i = 0; i < info.width; ++i) {
                              samples[i] = op(samples[i]);
                            }
                          }
                        });
  }
  return readScanlineBlocks(
      band, 0, block, s.lineStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
        placeRows(*s.layout, lines, stride, 1, 1, n, info.width, out, y0, 0, 0, op);
      });
}

// Packed samples are unpacked by the row kernel a block of scanlines at a
// time (MinIsWhite inversion included), then placed.
template <typename T>
bool placeUnpacked(const ImageInfo& info, const RowBand& band, const SingleScratch& s,
                   uint8_t* block, uint8_t* unpacked, T* out) {
  if (s.rowsAreScanlines) {
    return readScanlineBlocks(
        band, 0, block, s.lineStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
          for (uint32_t i = 0; i < n; ++i) {
            s.coding->storeRow(out, (size_t(y0) + i) * s.layout->strides.row, 1,
                               block + i * s.lineStride, 0, 1, info.width, *s.coding);
          }
        });
  }
  T* rows = reinterpret_cast<T*>(unpacked);
  const size_t rowElements = s.unpackedStride / sizeof(T);
  return readScanlineBlocks(
      band, 0, block, s.lineStride, s.blockRows, [&](uint32_t y0, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
          s.coding->storeRow(rows, i * rowElements, 1, block + i * s.lineStride, 0, 1, info.width,
                             *s.coding);
        }
        placeRows(*s.layout, rows, rowElements, 1, 1, n, info.width, out, y0, 0, 0);
      });
}

bool placeBand(const ImageInfo& info, const RowBand& band, const SingleScratch& s, uint8_t* block,
               uint8_t* unpacked, void* out) {
  switch (info.bitsPerSample) {
    case 8:
      if (s.coding->invertMask) {
        return placeWords(info, band, s, block, static_cast<uint8_t*>(out), InvertByte());
      }
      return placeWords(info, band, s, block, static_cast<uint8_t*>(out), KeepSample());
    case 16:
      return placeWords(info, band, s, block, static_cast<uint16_t*>(out), KeepSample());
    case 32:
      return placeWords(info, band, s, block, static_cast<uint32_t*>(out), KeepSample());
    default:
      if (info.bitsPerSample < 8) {
        return placeUnpacked(info, band, s, block, unpacked, static_cast<uint8_t*>(out));
      }
      return placeUnpacked(info, band, s, block, unpacked, static_cast<uint16_t*>(out));
  }
}

}  // namespace

zuArray* readWholeStrippedSingle(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = createResult(plan);
  const SingleScratch s = scratchOf(info, plan);
  ScratchBuffer block(s.blockBytes);
  std::optional<ScratchBuffer> unpacked;
  if (s.unpackedBytes) unpacked.emplace(s.unpackedBytes);
  const bool ok = block.ok() && (!unpacked || unpacked->ok()) &&
                  placeBand(info, RowBand{tif, 0, info.height, true}, s, block.data(),
                            unpacked ? unpacked->data() : nullptr, zuGetData(result));
  if (!ok) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}

zuArray* readWholeStrippedSingleOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                          const HandleOpener& opener) {
  const SingleScratch s = scratchOf(info, plan);
  std::vector<size_t> scratch{s.blockBytes};
  if (s.unpackedBytes) scratch.push_back(s.unpackedBytes);
  return readRowBandsOnWorkers(info, plan, opener, scratch,
                               [&](const RowBand& band, WorkerSet& workers, size_t w, void* out) {
                                 return placeBand(info, band, s, workers.buffer(w, 0),
                                                  s.unpackedBytes ? workers.buffer(w, 1) : nullptr,
                                                  out);
                               });
}

ReadLoad wholeStrippedLoad(const ImageInfo& info, const PixelRegion&) {
  return rowBandLoad(info);
}
