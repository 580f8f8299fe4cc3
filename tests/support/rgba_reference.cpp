/*
 * Opens the request's file with libtiff, selects the directory, has libtiff convert the whole
 * image to one packed 32-bit word per pixel, row by row, and splits those words into byte planes.
 * The file is closed before the outcome is looked at, so a failed read leaves nothing open.
 */
#include "tests/support/rgba_reference.h"

#include <tiffio.h>

#include <vector>

namespace {

bool selectDirectory(TIFF* tif, const ReadRequest& request) {
  if (request.offset) return TIFFSetSubDirectory(tif, static_cast<uint64_t>(*request.offset)) == 1;
  // Request indices count from 1 and libtiff's from 0: index 3 selects directory 2, no index the
  // first.
  return TIFFSetDirectory(tif, static_cast<tdir_t>(request.index.value_or(1) - 1)) == 1;
}

}  // namespace

HostImage libtiffRgba(const ReadRequest& request, size_t planes) {
  HostImage h;
  TIFF* tif = TIFFOpen(request.filename.c_str(), "r");
  if (!tif) return h;
  const bool selected = selectDirectory(tif, request);
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t(width) * height);
  const bool ok = selected && TIFFReadRGBAImageOriented(tif, width, height, raster.data(),
                                                        ORIENTATION_TOPLEFT, 0) == 1;
  TIFFClose(tif);
  if (!ok) return h;
  h.classId = zuClassUint8;
  h.dims = {height, width};
  if (planes > 1) h.dims.push_back(planes);
  h.bytes.resize(raster.size() * planes);
  for (size_t s = 0; s < planes; ++s) {
    for (size_t c = 0; c < width; ++c) {
      for (size_t r = 0; r < height; ++r) {
        // Red is the word's lowest byte, so plane s starts at bit 8 * s. In a 3 x 2 image, green
        // at row 1, column 2 goes from raster[5] to byte (2 + 3) * 2 + 1 = 11.
        h.bytes[(c + s * width) * height + r] =
            static_cast<uint8_t>(raster[r * width + c] >> (8 * s));
      }
    }
  }
  return h;
}
