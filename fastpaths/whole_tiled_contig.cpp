#include <algorithm>

#include "base/scratch_buffer.h"
#include "base/tiff_errors.h"
#include "fastpaths/fast_paths.h"
#include "parallel/read_on_workers.h"
#include "region/place_rows.h"

namespace {

uint64_t tilesAcross(const ImageInfo& info) {
  return (uint64_t(info.width) + info.tiles.width - 1) / info.tiles.width;
}

uint64_t tilesDown(const ImageInfo& info) {
  return (uint64_t(info.height) + info.tiles.length - 1) / info.tiles.length;
}

// Moves the part of one decoded tile that lies inside the image into the
// result, every plane in one pass; rows and columns of edge tiles past the
// image are never read.
template <typename T, typename Op>
void placeTile(const ImageInfo& info, const ResultLayout& layout, uint64_t x, uint64_t y,
               const T* tile, T* image, Op op) {
  const BlockGrid& g = info.tiles;
  const size_t rows = std::min<uint64_t>(g.length, info.height - y);
  const size_t cols = std::min<uint64_t>(g.width, info.width - x);
  const size_t spp = info.samplesPerPixel;
  placeRows(layout, tile, ptrdiff_t(g.width) * spp, spp, spp, rows, cols, image, y, x, 0, op);
}

// Tiles first to end - 1 in raster order, decoded with tif into buffer. At a
// tile that does not come out whole (its bytes past the end of the file, a
// failed decode, an error libtiff reported for it) the walk stops: on a
// worker the read starts again on one thread, and there the general tile
// reader reads the image and decides what the tile becomes.
template <typename T, typename Op>
bool placeTilesAs(const ImageInfo& info, const ResultLayout& layout, TIFF* tif, uint64_t first,
                  uint64_t end, uint8_t* buffer, T* image, Op op, bool asksHost) {
  const BlockGrid& g = info.tiles;
  const uint64_t across = tilesAcross(info);
  const T* tileSamples = reinterpret_cast<const T*>(buffer);
  for (uint64_t i = first; i < end; ++i) {
    const uint64_t x = i % across * g.width;
    const uint64_t y = i / across * g.length;
    if (asksHost) zuCheckInterrupt();  // on the calling thread: Ctrl-C ends the read here
    markTiffErrors();
    const bool decoded =
        hasBytesInFile(strileExtentOf(tif, static_cast<uint32_t>(i)), info) &&
        TIFFReadTile(tif, buffer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0) != -1 &&
        !firstTiffErrorSinceMark();
    if (!decoded) return false;
    placeTile(info, layout, x, y, tileSamples, image, op);
  }
  return true;
}

bool placeTiles(const ImageInfo& info, const ReadPlan& plan, TIFF* tif, uint64_t first,
                uint64_t end, uint8_t* buffer, void* out, bool asksHost) {
  const ResultLayout& l = plan.layout;
  if (info.bitsPerSample == 32) {
    return placeTilesAs(info, l, tif, first, end, buffer, static_cast<uint32_t*>(out), KeepSample(),
                        asksHost);
  }
  auto* bytes = static_cast<uint8_t*>(out);
  if (plan.coding.invertMask) {
    return placeTilesAs(info, l, tif, first, end, buffer, bytes, InvertByte(), asksHost);
  }
  return placeTilesAs(info, l, tif, first, end, buffer, bytes, KeepSample(), asksHost);
}

// The tiles of a read on workers, in raster order.
class TileChunks : public ChunkReader {
 public:
  TileChunks(const ImageInfo& info, const ReadPlan& plan) : info_(info), plan_(plan) {}

  size_t pieces() const override { return tilesAcross(info_) * tilesDown(info_); }
  size_t firstRowOf(size_t i) const override { return i / tilesAcross(info_) * info_.tiles.length; }
  std::vector<size_t> scratchBytes() const override {
    return {static_cast<size_t>(info_.tiles.bytes)};
  }
  bool readChunk(WorkerSet& workers, size_t w, size_t first, size_t end, void* out) const override {
    return placeTiles(info_, plan_, workers.tif(w), first, end, workers.buffer(w), out, false);
  }

 private:
  const ImageInfo& info_;
  const ReadPlan& plan_;
};

}  // namespace

zuArray* readWholeTiledContig(TIFF* tif, const ImageInfo& info, const ReadPlan& plan) {
  zuArray* result = createResult(plan);
  ScratchBuffer tile(info.tiles.bytes);
  if (!tile.ok()) {
    zuDestroyArray(result);
    return nullptr;
  }
  if (!placeTiles(info, plan, tif, 0, tilesAcross(info) * tilesDown(info), tile.data(),
                  zuGetData(result), true)) {
    zuDestroyArray(result);
    return nullptr;  // the general tile reader decides what a damaged tile becomes
  }
  return result;
}

zuArray* readWholeTiledContigOnWorkers(TIFF*, const ImageInfo& info, const ReadPlan& plan,
                                       const HandleOpener& opener) {
  return readOnWorkers(plan, opener, TileChunks(info, plan));
}

ReadLoad wholeTiledLoad(const ImageInfo& info, const PixelRegion&) {
  const uint64_t tiles = tilesAcross(info) * tilesDown(info);
  return ReadLoad{tiles, tiles * info.tiles.bytes};
}
