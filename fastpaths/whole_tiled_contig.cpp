#include "fastpaths/whole_tiled_contig.h"

#include <algorithm>
#include <cstring>

#include "readers/scratch_buffer.h"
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

zuArray* createAlignedArray(const AlignedImageInfo& info) {
  zuClassID classId = zuClassSingle;
  if (info.bitsPerSample == 8) {
    classId = info.sampleFormat == SAMPLEFORMAT_INT ? zuClassInt8 : zuClassUint8;
  }
  const size_t dims[3] = {info.alignedRows, info.alignedCols, info.samplesPerPixel};
  return zuCreateUninitNumericArray(3, dims, classId, zuReal);
}

namespace {

// Element size 1 (8-bit samples) or 4 (32-bit floating point).
template <typename T>
void extractSamplePlane(T* plane, const T* tile, size_t sample, size_t samplesPerPixel,
                        size_t pixels) {
  for (size_t k = 0; k < pixels; ++k) plane[k] = tile[k * samplesPerPixel + sample];
}

template <typename T>
void transposeTile(T* columns, const T* plane, const TileGeometry& g) {
  transposeToColumns(plane, g.tileWidth, 1, g.tileLength, g.tileWidth, columns, g.tileLength);
}

// Copies the tile's columns that lie inside the image into plane s of the
// aligned array; what lies past the image stays margin.
template <typename T>
void placeTile(const TileAlignedBounds& b, const AlignedImageInfo& info, const TileGeometry& g,
               uint64_t x, uint64_t y, size_t s, T* aligned, const T* columns) {
  const uint64_t alignedRows = b.rowLast - b.rowFirst + 1;
  const uint64_t alignedCols = b.colLast - b.colFirst + 1;
  uint64_t start = (s * alignedCols + (x - b.colFirst)) * alignedRows + (y - b.rowFirst);
  const uint64_t rows = std::min<uint64_t>(g.tileLength, info.height - y);
  const uint64_t cols = std::min<uint64_t>(g.tileWidth, info.width - x);
  for (uint64_t i = 0; i < cols; ++i, start += alignedRows) {
    std::memcpy(aligned + start, columns + i * g.tileLength, rows * sizeof(T));
  }
}

template <typename T>
bool readTilesAs(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g, T* aligned,
                 const TileAlignedBounds& b) {
  const size_t pixels = size_t(g.tileWidth) * g.tileLength;
  ScratchBuffer tile(g.tileBytes);
  ScratchBuffer plane(pixels * sizeof(T));
  ScratchBuffer columns(pixels * sizeof(T));
  if (!tile.ok() || !plane.ok() || !columns.ok()) return false;
  if (g.tileBytes < pixels * info.samplesPerPixel * sizeof(T)) return false;
  const T* tileSamples = reinterpret_cast<const T*>(tile.data());
  T* planeSamples = reinterpret_cast<T*>(plane.data());
  T* columnSamples = reinterpret_cast<T*>(columns.data());
  for (uint64_t y = b.rowFirst; y <= b.rowLast; y += g.tileLength) {
    for (uint64_t x = b.colFirst; x <= b.colLast; x += g.tileWidth) {
      TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
      for (size_t s = 0; s < info.samplesPerPixel; ++s) {
        extractSamplePlane(planeSamples, tileSamples, s, info.samplesPerPixel, pixels);
        transposeTile(columnSamples, planeSamples, g);
        placeTile(b, info, g, x, y, s, aligned, columnSamples);
      }
    }
  }
  return true;
}

}  // namespace

bool readAlignedTiles(TIFF* tif, const AlignedImageInfo& info, const TileGeometry& g,
                      zuArray* aligned, const TileAlignedBounds& b) {
  void* data = zuGetData(aligned);
  if (zuGetElementSize(aligned) == 1) {
    return readTilesAs(tif, info, g, static_cast<uint8_t*>(data), b);
  }
  return readTilesAs(tif, info, g, static_cast<uint32_t*>(data), b);
}

void invertMinIsWhite(zuArray* image) {
  auto* v = static_cast<uint8_t*>(zuGetData(image));
  const size_t n = zuGetNumberOfElements(image);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(255 - v[i]);
}

zuArray* cropToImage(zuArray* aligned, const AlignedImageInfo& info) {
  const size_t* alignedDims = aligned->get_dimensions();
  const size_t alignedRows = alignedDims[0];
  const size_t alignedCols = alignedDims[1];
  const size_t e = zuGetElementSize(aligned);
  const size_t dims[3] = {info.height, info.width, info.samplesPerPixel};
  zuArray* result = zuCreateUninitNumericArray(3, dims, zuGetClassID(aligned), zuReal);
  const auto* src = static_cast<const uint8_t*>(zuGetData(aligned));
  auto* dst = static_cast<uint8_t*>(zuGetData(result));
  const size_t columnBytes = e * info.height;
  for (size_t s = 0; s < info.samplesPerPixel; ++s) {
    for (size_t b = 0; b < info.width; ++b) {
      std::memcpy(dst, src + (s * alignedCols + b) * alignedRows * e, columnBytes);
      dst += columnBytes;
    }
  }
  return result;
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

  zuArray* aligned = createAlignedArray(info);
  if (!readAlignedTiles(tif, info, g, aligned, bounds)) {
    zuDestroyArray(aligned);
    return nullptr;
  }
  // Without a margin the aligned array is the image itself.
  zuArray* result = aligned;
  if (info.alignedRows != info.height || info.alignedCols != info.width) {
    result = cropToImage(aligned, info);
    zuDestroyArray(aligned);
  }
  // Inverted after the crop, so the margin is never read.
  if (info.photometric == PHOTOMETRIC_MINISWHITE && info.bitsPerSample <= 8) {
    invertMinIsWhite(result);
  }
  return result;
}
