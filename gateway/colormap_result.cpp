/*
 * Copies libtiff's three colour tables into one host array, or returns an empty matrix when there
 * is no usable table.
 */
#include <cstring>

#include "base/messages.h"
#include "gateway/aux_results.h"

uint64_t colormapEntryCount(uint16_t bitsPerSample) {
  return bitsPerSample <= 24 ? uint64_t(1) << bitsPerSample : 0;
}

zuArray* buildColormapResult(TIFF* tif, const ImageInfo& info) {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  const uint64_t n = colormapEntryCount(info.bitsPerSample);
  // libtiff keeps ownership of the tables it returns here, so they are copied and not freed.
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || n == 0 || !red || !green ||
      !blue) {
    zuArray* empty = zuCreateDoubleMatrix_730(0, 0, zuReal);
    if (info.photometric == PHOTOMETRIC_PALETTE) issueWarning<kNoColormap>();
    return empty;
  }
  const size_t dims[2] = {static_cast<size_t>(n), 3};
  zuArray* map = zuCreateUninitNumericArray(2, dims, zuClassUint16, zuReal);
  auto* out = static_cast<uint16_t*>(zuGetData(map));
  // Columns lie one after another: for n = 256, green starts at element 256 and blue at 512.
  // Together the copies fill the uninitialised array.
  std::memcpy(out, red, n * sizeof(uint16_t));
  std::memcpy(out + n, green, n * sizeof(uint16_t));
  std::memcpy(out + 2 * n, blue, n * sizeof(uint16_t));
  return map;
}
