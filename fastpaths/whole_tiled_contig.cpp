#include "fastpaths/whole_tiled_contig.h"

#include <algorithm>

#include "base/scratch_buffer.h"
#include "region/block_transpose.h"

void readAlignedImageInfo(TIFF* tif, AlignedImageInfo& info) {
  info = AlignedImageInfo{};
  info.depth = 1;
  info.samplesPerPixel = info.bitsPerSample = 1;
  info.photometric = 0xFFFF;
  info.compression = COMPRESSION_NONE;
  info.sampleFormat = SAMPLEFORMAT_UINT;
  info.planarConfig = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric) != 1) info.photometric = 0xFFFF;
  if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &info.compression) != 1) {
    info.compression = COMPRESSION_NONE;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.planarConfig);
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &info.depth);
  info.isTiled = TIFFIsTiled(tif) ? 1 : 0;
}

void computeTileAlignedBounds(const AlignedImageInfo& info, const TileGeometry& g,
                              TileAlignedBounds& b) {
  b.colFirst = 0;
  b.colLast = ((uint64_t(info.width) - 1) / g.tileWidth + 1) * g.tileWidth - 1;
  b.rowFirst = 0;
  b.rowLast = ((uint64_t(info.height) - 1) / g.tileLength + 1) * g.tileLength - 1;
}

zuArray* createTiledResult(const AlignedImageInfo& info) {
  zuClassID classId = zuClassSingle;
  if (info.bitsPerSample == 8) {
    classId = info.sampleFormat == SAMPLEFORMAT_INT ? zuClassInt8 : zuClassUint8;
  }
  const size_t dims[3] = {info.height, info.width, info.samplesPerPixel};
  return zuCreateUninitNumericArray(3, dims, classId, zuReal);
}

namespace {

// Moves the part of one decoded tile that lies inside the image into the
// result, every plane in one pass; rows and columns of edge tiles past the
// image are never read.
template <typename T>
void placeTile(const AlignedImageInfo& info, const TileGeometry& g, uint64_t x, uint64_t y,
               const T* tile, T* image) {
  const size_t rows = std::min<uint64_t>(g.tileLength, info.height - y);
  const size_t cols = std::min<uint64_t>(g.tileWidth, info.width - x);
  const size_t planeElements = size_t(info.height) * info.width;
  transposePixelsToColumns(tile, size_t(g.tileWidth) * info.samplesPerPixel, info.samplesPerPixel,
                           info.samplesPerPixel, rows, cols, image + x * info.height + y,
                           info.height, planeElements);
}

template <typename T>
bool readTilesAs(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g, T* image,
                 const TileAlignedBounds& b) {
  const size_t pixels = bufferBytes(g.tileWidth, g.tileLength);
  // The tile buffer is read as whole pixels of interleaved samples.
  if (g.tileBytes < bufferBytes(pixels, info.samplesPerPixel, sizeof(T))) return false;
  ScratchBuffer tile(g.tileBytes);
  if (!tile.ok()) return false;
  const T* tileSamples = reinterpret_cast<const T*>(tile.data());
  for (uint64_t y = b.rowFirst; y <= b.rowLast; y += g.tileLength) {
    for (uint64_t x = b.colFirst; x <= b.colLast; x += g.tileWidth) {
      TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
      placeTile(info, g, x, y, tileSamples, image);
    }
  }
  return true;
}

}  // namespace

bool readAlignedTiles(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g,
                      zuArray* result, const TileAlignedBounds& b) {
  void* data = zuGetData(result);
  if (zuGetElementSize(result) == 1) {
    return readTilesAs(tif, info, g, static_cast<uint8_t*>(data), b);
  }
  return readTilesAs(tif, info, g, static_cast<uint32_t*>(data), b);
}

void invertMinIsWhite(zuArray* image) {
  auto* v = static_cast<uint8_t*>(zuGetData(image));
  const size_t n = zuGetNumberOfElements(image);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(255 - v[i]);
}

zuArray* readWholeTiledContig(TIFF* tif) {
  AlignedImageInfo& info = *static_cast<AlignedImageInfo*>(zuMalloc(sizeof(AlignedImageInfo)));
  readAlignedImageInfo(tif, info);
  if (info.compression == COMPRESSION_OJPEG || info.compression == COMPRESSION_JPEG) {
    return nullptr;
  }
  const TileGeometry& g = *readTileGeometry(tif);
  if (g.tileWidth == 0 || g.tileLength == 0 || info.width == 0 || info.height == 0) {
    return nullptr;
  }
  TileAlignedBounds& bounds = *static_cast<TileAlignedBounds*>(zuMalloc(sizeof(TileAlignedBounds)));
  computeTileAlignedBounds(info, g, bounds);
  info.alignedRows = bounds.rowLast - bounds.rowFirst + 1;
  info.alignedCols = bounds.colLast - bounds.colFirst + 1;
  const bool floatSamples = info.bitsPerSample == 32 && info.sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (info.bitsPerSample != 8 && !floatSamples) return nullptr;

  zuArray* result = createTiledResult(info);
  if (!readAlignedTiles(tif, info, g, result, bounds)) {
    zuDestroyArray(result);
    return nullptr;
  }
  if (info.photometric == PHOTOMETRIC_MINISWHITE && info.bitsPerSample <= 8) {
    invertMinIsWhite(result);
  }
  return result;
}
