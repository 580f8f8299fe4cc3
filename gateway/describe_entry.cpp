#include "gateway/describe_entry.h"

#include <algorithm>

#include "base/request_values.h"
#include "describe/read_image.h"
#include "gateway/aux_results.h"
#include "gateway/requested_image.h"

namespace {

const char* const kFields[] = {
    "rows",         "cols",        "planes",        "class",           "wholeImageClass",
    "photometric",  "compression", "bitsPerSample", "samplesPerPixel", "sampleFormat",
    "planarConfig", "depth",       "tiled",         "rowsPerStrip",    "tileWidth",
    "tileLength",   "directories"};

void setNumber(zuArray* s, const char* name, double v) {
  zuSetField_730(s, 0, name, zuCreateDoubleScalar(v));
}

zuArray* describeImage(const ImageInfo& info) {
  zuArray* s =
      zuCreateStructMatrix_730(1, 1, std::size(kFields), const_cast<const char**>(kFields));
  const bool rgba = info.colourConverted;
  const zuClassID regionClass = info.regionClass;
  const size_t planes = rgba ? std::min<size_t>(info.samplesPerPixel, 4) : info.samplesPerPixel;
  setNumber(s, "rows", info.height);
  setNumber(s, "cols", info.width);
  setNumber(s, "planes", static_cast<double>(planes));
  zuSetField_730(s, 0, "class", zuCreateString(zuClassName(regionClass)));
  zuSetField_730(s, 0, "wholeImageClass", zuCreateString(zuClassName(info.wholeImageClass)));
  setNumber(s, "photometric",
            info.photometric == kPhotometricUnknown ? zuGetNaN() : info.photometric);
  setNumber(s, "compression", info.compression);
  setNumber(s, "bitsPerSample", rgba ? 8 : info.bitsPerSample);
  setNumber(s, "samplesPerPixel", info.samplesPerPixel);
  setNumber(s, "sampleFormat", info.sampleFormat);
  setNumber(s, "planarConfig", info.planarConfig);
  setNumber(s, "depth", info.depth);
  const size_t one[2] = {1, 1};
  zuArray* tiled = zuCreateLogicalArray_730(2, one);
  zuGetLogicals(tiled)[0] = info.isTiled;
  zuSetField_730(s, 0, "tiled", tiled);
  setNumber(s, "rowsPerStrip", info.rowsPerStrip);
  setNumber(s, "tileWidth", info.tiles.tileWidth);
  setNumber(s, "tileLength", info.tiles.tileLength);
  return s;
}

// Counting walks the whole directory chain, so a host describing every page
// of a long file in turn would walk it once per page; one that already knows
// the count says "countdirectories" false and gets NaN.
bool countsDirectories(const zuArray* request) {
  const zuArray* count = zuGetField_730(request, 0, "countdirectories");
  return !isScalarValue(count) || zuGetScalar(count) != 0;
}

}  // namespace

extern "C" OVLEN_EXPORT void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs,
                                                   const zuArray* prhs[]) {
  RequestedImage requested(nrhs, prhs);
  const ImageInfo& info = *requested.info;
  TIFF* tif = requested.file.tif;
  // The checks of a whole-image read, in the order a read makes them.
  zuFree(parsePixelRegion(nullptr, info));
  validateImageInfo(info);
  zuArray* description = describeImage(info);
  zuArray* colormap = buildColormapResult(tif, info);
  // Counting walks the directory chain, so it comes last.
  setNumber(description, "directories",
            countsDirectories(requested.request) ? TIFFNumberOfDirectories(tif) : zuGetNaN());
  if (nlhs > 0 && plhs) plhs[0] = description;
  if (nlhs > 1 && plhs) plhs[1] = colormap;
  requested.finish();
}
