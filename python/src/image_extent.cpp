#include "image_extent.h"

#include <tiffio.h>

#include <cstdarg>

#include "base/request_values.h"

namespace {

int discardMessage(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // handled: libtiff's process-wide handlers are not called
}

// The directory the module would select for the same request.
bool selectDirectory(TIFF* tif, std::optional<double> index, std::optional<double> offset) {
  if (offset) {
    // Classic TIFF offsets are 32 bits wide; a BigTIFF directory may lie
    // beyond 4 GiB and gets the whole value.
    const int64_t whole = truncateToInt64(*offset);
    const uint64_t dirOffset = TIFFIsBigTIFF(tif) && whole >= (int64_t(1) << 32)
                                   ? static_cast<uint64_t>(whole)
                                   : lowUint32Of(*offset);
    return TIFFSetSubDirectory(tif, dirOffset) != 0;
  }
  if (!index) return false;
  const int32_t n = truncateToInt32(*index);
  if (n < 1 || n > 65536) return false;
  return TIFFSetDirectory(tif, static_cast<tdir_t>(n - 1)) != 0;
}

}  // namespace

std::optional<ImageExtent> probeImageExtent(const std::string& path, std::optional<double> index,
                                            std::optional<double> offset) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetErrorHandlerExtR(options, discardMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, discardMessage, nullptr);
  // "h": only the header; the directory is read when it is selected.
  TIFF* tif = TIFFOpenExt(path.c_str(), "rh", options);
  TIFFOpenOptionsFree(options);
  if (!tif) return std::nullopt;

  std::optional<ImageExtent> extent;
  ImageExtent e;
  if (selectDirectory(tif, index, offset) &&
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &e.height) == 1 &&
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &e.width) == 1) {
    extent = e;
  }
  TIFFClose(tif);
  return extent;
}
