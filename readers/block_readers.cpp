#include "readers/block_readers.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/call_trace.h"
#include "base/messages.h"
#include "base/scratch_buffer.h"
#include "parallel/read_on_workers.h"
#include "readers/block_visits.h"
#include "readers/damaged_block.h"
#include "readers/region_spans.h"
#include "readers/row_accumulator.h"
#include "readers/strile_at.h"
#include "region/block_grid.h"
#include "region/sample_block.h"

namespace {

const Message& memoryErrorOf(const ImageInfo& info) {
  const bool separate = info.planarConfig == PLANARCONFIG_SEPARATE;
  if (info.isTiled) return separate ? kTiledSeparateMemoryAllocation : kContigMemoryAllocation;
  return separate ? kStrippedSeparateMemoryAllocation : kStrippedContigMemoryAllocation;
}

// The walk of visits: the read's on the calling thread, or one worker's
// chunk. Each visit's block is decoded into the buffer and its region part
// placed, gathered with the rows of the next strips where the accumulator
// is on.
class BlockWalk {
 public:
  BlockWalk(const ImageInfo& info, const ReadPlan& plan, TIFF* tif, void* out, uint8_t* buffer,
            uint8_t* gatherBuffer)
      : info_(info),
        plan_(plan),
        grid_(blockGridOf(info)),
        tif_(tif),
        out_(out),
        buffer_(buffer),
        planesPerBlock_(planesPerBlockOf(info)) {
    if (!info.isTiled && gatherBuffer) {
      gathered_.emplace(plan.coding, plan.region, plan.layout, grid_.length, planesPerBlock_, out,
                        gatherBuffer);
    }
    if (!info.isTiled && info.storedAsDecoded) {
      span_ = regionRowSpan(info, plan.region, static_cast<uint16_t>(planesPerBlock_));
    }
  }

  // Decodes and places the visit's block. A damaged block stops a strict
  // walk (a worker's): false, and nothing more is placed. On the calling
  // thread it fails the read, or is placed as zeros.
  bool visit(const BlockVisit& v, bool strict) {
    if (v.plane != plane_) {
      finish();  // the rows of the next plane do not follow those held
      plane_ = v.plane;
    }
    if (!strict) zuCheckInterrupt();  // on the calling thread: Ctrl-C ends the read here
    if (!decode(v, strict)) return false;
    place(v);
    return true;
  }

  // Places the rows still held.
  void finish() {
    const TraceSpan traced(TraceSum::place);
    if (gathered_) gathered_->flush();
  }

  // The strip or tile the visit decodes.
  uint64_t strileOf(const BlockVisit& v) const {
    return strileAt(tif_, info_.isTiled, v.x, v.y, v.plane);
  }

 private:
  // Decodes the visit's block into the buffer; false when it did not come
  // out whole and the walk is strict.
  bool decode(const BlockVisit& v, bool strict) const {
    const uint32_t strile = static_cast<uint32_t>(strileOf(v));
    char shortBy[96] = "";
    const bool whole =
        startBlockDecode(tif_, info_, strile) && blockDecodedWhole(decodeInto(v, strile, shortBy));
    if (whole || strict) return whole;
    settleDamagedBlock(tif_, info_, plan_, BlockPlace{strile, v.x, v.y, v.plane},
                       shortBy[0] ? shortBy : nullptr, buffer_, grid_.bytes);
    return true;
  }

  // False when libtiff could not decode the block. A strip that decodes to
  // fewer bytes than its rows hold fails too, saying so in shortBy.
  bool decodeInto(const BlockVisit& v, uint32_t strile, char (&shortBy)[96]) const {
    const TraceSpan traced(TraceSum::decode);
    if (info_.isTiled) {
      return TIFFReadTile(tif_, buffer_, static_cast<uint32_t>(v.x), static_cast<uint32_t>(v.y), 0,
                          v.plane) != -1;
    }
    if (span_ && readRegionSpans(tif_, info_, plan_.region, grid_, v.y, strile, *span_, buffer_)) {
      return true;
    }
    const tmsize_t decoded =
        TIFFReadEncodedStrip(tif_, strile, buffer_, static_cast<tmsize_t>(grid_.bytes));
    const uint64_t rows = std::min<uint64_t>(grid_.length, info_.height - v.y);
    if (decoded < 0) return false;
    if (uint64_t(decoded) >= rows * grid_.rowBytes) return true;
    std::snprintf(shortBy, sizeof shortBy, "libtiff decoded %lld of its %llu bytes.",
                  static_cast<long long>(decoded),
                  static_cast<unsigned long long>(rows * grid_.rowBytes));
    return false;
  }

  // The one placement rule: the region's part of the decoded block, as a
  // block when the block kernels take it, else row by row.
  void place(const BlockVisit& v) {
    const TraceSpan traced(TraceSum::place);
    const BlockColumnRun cols = regionColumnsInBlock(v.x, plan_.region, grid_);
    const BlockRowRun rows = regionRowsInBlock(v.y, plan_.region, grid_);
    if (cols.count == 0 || rows.count == 0) return;
    const SampleBlock block =
        regionBlock(buffer_ + rows.rowInBlock * grid_.rowBytes, grid_.rowBytes, cols.colInBlock,
                    rows.count, cols.count, planesPerBlock_, rows.outRow, cols.outCol, v.plane,
                    out_, plan_.coding, plan_.region, plan_.layout);
    if (gathered_ && gathered_->active()) {
      gathered_->add(block);
    } else if (plan_.storeBlock && placeAsBlock(rows.count)) {
      plan_.storeBlock(block);
    } else {
      placeBlockRows(block);
    }
  }

  const ImageInfo& info_;
  const ReadPlan& plan_;
  BlockGrid grid_;
  TIFF* tif_;
  void* out_;
  uint8_t* buffer_;
  size_t planesPerBlock_;
  uint16_t plane_ = 0;
  std::optional<RowAccumulator> gathered_;
  std::optional<RowSpan> span_;  // uncompressed strips: only the region's bytes are read
};

size_t gatherBytesOf(const ImageInfo& info, const ReadPlan& plan) {
  if (info.isTiled) return 0;
  return rowAccumulatorBytes(plan.coding, plan.region, plan.layout, info.rowsPerStrip,
                             planesPerBlockOf(info));
}

// The visits of a read on workers, listed once; each worker walks chunks of
// them.
class BlockChunks : public ChunkReader {
 public:
  BlockChunks(const ImageInfo& info, const ReadPlan& plan) : info_(info), plan_(plan) {
    forEachVisit(info, plan.region, [&](const BlockVisit& v) { visits_.push_back(v); });
    gatherBytes_ = gatherBytesOf(info, plan);
  }

  size_t pieces() const override { return visits_.size(); }
  size_t firstRowOf(size_t i) const override {
    return regionRowsInBlock(visits_[i].y, plan_.region, blockGridOf(info_)).outRow;
  }
  std::vector<size_t> scratchBytes() const override {
    std::vector<size_t> bytes{static_cast<size_t>(blockGridOf(info_).bytes)};
    if (gatherBytes_) bytes.push_back(gatherBytes_);
    return bytes;
  }
  bool readChunk(WorkerSet& workers, size_t w, size_t first, size_t end, void* out) const override {
    BlockWalk walk(info_, plan_, workers.tif(w), out, workers.buffer(w),
                   gatherBytes_ ? workers.buffer(w, 1) : nullptr);
    for (size_t i = first; i < end; ++i) {
      if (!walk.visit(visits_[i], true)) return false;
    }
    walk.finish();
    return true;
  }

 private:
  const ImageInfo& info_;
  const ReadPlan& plan_;
  std::vector<BlockVisit> visits_;
  size_t gatherBytes_ = 0;
};

}  // namespace

// The strip readers take their buffer before the result, the tile readers
// after it, which decides which error a tight memory limit gives.
zuArray* readBlocks(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = info.isTiled ? createResult(plan) : nullptr;
  const uint64_t bufferSize = blockGridOf(info).bytes;
  ScratchBuffer buffer(static_cast<size_t>(bufferSize));
  if (!buffer.ok()) raiseMemoryAllocationError(memoryErrorOf(info), bufferSize);
  if (!result) result = createResult(plan);
  // Without the memory to gather rows, the strips' rows are placed strip by
  // strip.
  std::optional<ScratchBuffer> gather;
  if (const size_t bytes = gatherBytesOf(info, plan)) gather.emplace(bytes);
  BlockWalk walk(info, plan, tif, zuGetData(result), buffer.data(),
                 gather && gather->ok() ? gather->data() : nullptr);
  forEachVisit(info, plan.region, [&](const BlockVisit& v) { walk.visit(v, false); });
  walk.finish();
  return result;
}

zuArray* readBlocksOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                             const HandleOpener& opener) {
  return readOnWorkers(plan, opener, BlockChunks(info, plan));
}

ReadLoad blockReadLoad(const ImageInfo& info, const PixelRegion& region) {
  size_t visits = 0;
  forEachVisit(info, region, [&](const BlockVisit&) { ++visits; });
  if (!info.isTiled && info.storedAsDecoded) {
    return ReadLoad{visits, regionSpanBytes(info, region, uint16_t(planesPerBlockOf(info)))};
  }
  return ReadLoad{visits, blockGridOf(info).bytes * visits};
}
