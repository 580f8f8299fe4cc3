#include "fastpaths/fast_paths.h"
#include "fastpaths/scanline_blocks.h"
#include "base/scratch_buffer.h"
#include "region/block_transpose.h"

namespace {

struct PlaneTags {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsPerSample = 1;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
};

PlaneTags readPlaneTags(TIFF* tif) {
  PlaneTags t;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
  if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planarConfig) != 1) {
    t.planarConfig = PLANARCONFIG_CONTIG;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  return t;
}

// These paths make only unsigned integers unsigned: every sample format but
// 1 gives the signed class.
zuClassID planesClassOf(const PlaneTags& t) {
  const bool isUnsigned = t.sampleFormat == SAMPLEFORMAT_UINT;
  if (t.bitsPerSample == 8) return isUnsigned ? zuClassUint8 : zuClassInt8;
  return isUnsigned ? zuClassUint16 : zuClassInt16;
}

template <typename T>
bool placeContig(TIFF* tif, const PlaneTags& t, size_t scanlineBytes, T* out) {
  const size_t spp = t.samplesPerPixel;
  const size_t planeElements = size_t(t.height) * t.width;
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, t.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const T* src = reinterpret_cast<const T*>(block.data());
  return readScanlineBlocks(tif, t.height, 0, block.data(), rowStride, blockRows,
                            [&](uint32_t y0, uint32_t n) {
                              transposePixelsToColumns(src, rowStride / sizeof(T), spp, spp, n,
                                                       t.width, out + y0, t.height, planeElements);
                            });
}

template <typename T>
bool placeSeparate(TIFF* tif, const PlaneTags& t, size_t scanlineBytes, T* out) {
  const size_t planeElements = size_t(t.height) * t.width;
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, t.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const T* src = reinterpret_cast<const T*>(block.data());
  for (uint16_t p = 0; p < t.samplesPerPixel; ++p) {
    T* plane = out + p * planeElements;
    const bool ok = readScanlineBlocks(
        tif, t.height, p, block.data(), rowStride, blockRows, [&](uint32_t y0, uint32_t n) {
          transposeToColumns(src, rowStride / sizeof(T), 1, n, t.width, plane + y0, t.height);
        });
    if (!ok) return false;
  }
  return true;
}

template <typename T>
bool placePlanes(TIFF* tif, const PlaneTags& t, size_t scanlineBytes, zuArray* result) {
  T* out = static_cast<T*>(zuGetData(result));
  return t.planarConfig == PLANARCONFIG_SEPARATE ? placeSeparate(tif, t, scanlineBytes, out)
                                                 : placeContig(tif, t, scanlineBytes, out);
}

zuArray* readWholeStrippedPlanes(TIFF* tif, const PlaneTags& t) {
  if (TIFFIsTiled(tif)) return nullptr;
  if (t.bitsPerSample != 8 && t.bitsPerSample != 16) return nullptr;
  if (t.samplesPerPixel == 0) return nullptr;
  const size_t scanlineBytes = static_cast<size_t>(TIFFScanlineSize64(tif));
  const size_t samplesPerLine =
      t.planarConfig == PLANARCONFIG_SEPARATE ? t.width : size_t(t.width) * t.samplesPerPixel;
  if (scanlineBytes < samplesPerLine * (t.bitsPerSample / 8)) return nullptr;
  const size_t dims[3] = {t.height, t.width, t.samplesPerPixel};
  zuArray* result = zuCreateUninitNumericArray(3, dims, planesClassOf(t), zuReal);
  const bool ok = t.bitsPerSample == 8 ? placePlanes<uint8_t>(tif, t, scanlineBytes, result)
                                       : placePlanes<uint16_t>(tif, t, scanlineBytes, result);
  if (!ok) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}

}  // namespace

zuArray* readWholeStrippedTriple(TIFF* tif) {
  const PlaneTags t = readPlaneTags(tif);
  if (t.samplesPerPixel != 3) return nullptr;
  return readWholeStrippedPlanes(tif, t);
}

zuArray* readWholeStrippedMulti(TIFF* tif) {
  return readWholeStrippedPlanes(tif, readPlaneTags(tif));
}
