#include <algorithm>

#include "base/scratch_buffer.h"
#include "fastpaths/fast_paths.h"
#include "region/block_transpose.h"

namespace {

// Moves the part of one decoded tile that lies inside the image into the
// result, every plane in one pass; rows and columns of edge tiles past the
// image are never read.
template <typename T, typename Op>
void placeTile(const ImageInfo& info, uint64_t x, uint64_t y, const T* tile, T* image, Op op) {
  const TileGeometry& g = info.tiles;
  const size_t rows = std::min<uint64_t>(g.tileLength, info.height - y);
  const size_t cols = std::min<uint64_t>(g.tileWidth, info.width - x);
  const size_t planeElements = size_t(info.height) * info.width;
  transposePixelsToColumns(tile, size_t(g.tileWidth) * info.samplesPerPixel, info.samplesPerPixel,
                           info.samplesPerPixel, rows, cols, image + x * info.height + y,
                           info.height, planeElements, op);
}

template <typename T, typename Op>
bool readTilesAs(const ImageInfo& info, T* image, Op op) {
  const TileGeometry& g = info.tiles;
  ScratchBuffer tile(g.tileBytes);
  if (!tile.ok()) return false;
  const T* tileSamples = reinterpret_cast<const T*>(tile.data());
  for (uint64_t y = 0; y < info.height; y += g.tileLength) {
    for (uint64_t x = 0; x < info.width; x += g.tileWidth) {
      TIFFReadTile(info.tif, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
      placeTile(info, x, y, tileSamples, image, op);
    }
  }
  return true;
}

bool readTiles(const ImageInfo& info, zuArray* result) {
  void* data = zuGetData(result);
  if (info.bitsPerSample == 32)
    return readTilesAs(info, static_cast<uint32_t*>(data), KeepSample());
  auto* bytes = static_cast<uint8_t*>(data);
  if (info.photometric == PHOTOMETRIC_MINISWHITE)
    return readTilesAs(info, bytes, InvertSample{255});
  return readTilesAs(info, bytes, KeepSample());
}

}  // namespace

zuArray* readWholeTiledContig(const ImageInfo& info) {
  const size_t dims[3] = {info.height, info.width, info.samplesPerPixel};
  zuArray* result = zuCreateUninitNumericArray(3, dims, info.wholeImageClass, zuReal);
  if (!readTiles(info, result)) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
