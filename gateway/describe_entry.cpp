#include "gateway/describe_entry.h"

#include <algorithm>
#include <vector>

#include "base/request_values.h"
#include "describe/read_image.h"
#include "describe/read_route.h"
#include "gateway/aux_results.h"
#include "gateway/directory_chain.h"
#include "gateway/metadata_fields.h"
#include "gateway/requested_image.h"
#include "gateway/struct_row.h"

namespace {

const char* const kFields[] = {
    "rows",         "cols",        "planes",        "class",           "wholeImageClass",
    "photometric",  "compression", "bitsPerSample", "samplesPerPixel", "sampleFormat",
    "planarConfig", "depth",       "tiled",         "rowsPerStrip",    "tileWidth",
    "tileLength",   "directories", "region",        "outRows",         "outCols",
    "route",        "inverted"};

// The description's fields, the metadata's, and "colormap" when each
// element carries its own.
std::vector<const char*> fieldNames(bool withColormap) {
  std::vector<const char*> names(std::begin(kFields), std::end(kFields));
  names.insert(names.end(), std::begin(kMetadataFields), std::end(kMetadataFields));
  if (withColormap) names.push_back("colormap");
  return names;
}

void setNumber(zuArray* s, const char* name, double v) {
  zuSetField_730(s, 0, name, zuCreateDoubleScalar(v));
}

// The region as parsed: rows, then columns, each as start, increment and
// inclusive stop, zero-based.
zuArray* regionResult(const PixelRegion& r) {
  const char* names[] = {"start", "incr", "stop"};
  zuArray* s = zuCreateStructMatrix_730(1, 2, 3, names);
  const uint32_t axes[2][3] = {{r.rowStart, r.rowIncr, r.rowStop},
                               {r.colStart, r.colIncr, r.colStop}};
  for (size_t element = 0; element < 2; ++element) {
    for (int f = 0; f < 3; ++f) {
      zuSetField_730(s, element, names[f], zuCreateDoubleScalar(axes[element][f]));
    }
  }
  return s;
}

void setLogical(zuArray* s, const char* name, bool v) {
  const size_t one[2] = {1, 1};
  zuArray* a = zuCreateLogicalArray_730(2, one);
  zuGetLogicals(a)[0] = v;
  zuSetField_730(s, 0, name, a);
}

zuArray* describeImage(const ImageInfo& info, const PixelRegion& region, bool withColormap) {
  std::vector<const char*> names = fieldNames(withColormap);
  zuArray* s = zuCreateStructMatrix_730(1, 1, static_cast<int>(names.size()), names.data());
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
  setLogical(s, "tiled", info.isTiled);
  setNumber(s, "rowsPerStrip", info.rowsPerStrip);
  setNumber(s, "tileWidth", info.tiles.tileWidth);
  setNumber(s, "tileLength", info.tiles.tileLength);
  zuSetField_730(s, 0, "region", regionResult(region));
  setNumber(s, "outRows", region.outRows);
  setNumber(s, "outCols", region.outCols);
  zuSetField_730(s, 0, "route", zuCreateString(routeName(routeRequest(info, region))));
  // The general readers store MinIsWhite samples of at most 8 bits as the
  // maximum minus the value, so that 0 is black; libtiff's RGBA conversion
  // makes its own colours.
  setLogical(s, "inverted", !info.colourConverted && info.minIsWhiteMask != 0);
  setMetadataFields(s, 0, readDirectoryMetadata(info.tif));
  return s;
}

// Counting walks the whole directory chain, so a host describing every page
// of a long file in turn would walk it once per page; one that already knows
// the count says "countdirectories" false and gets NaN.
bool countsDirectories(const zuArray* request) {
  const zuArray* count = zuGetField_730(request, 0, "countdirectories");
  return !isScalarValue(count) || zuGetScalar(count) != 0;
}

// "chain" true asks for the selected directory and every one after it.
bool describesChain(const zuArray* request) {
  const zuArray* chain = zuGetField_730(request, 0, "chain");
  return isScalarValue(chain) && zuGetScalar(chain) != 0;
}

// The directory the handle stands on, refused where a read of the same
// request would be, with the checks in the order a read makes them.
zuArray* describeDirectory(const RequestedImage& requested, bool withColormap) {
  const ImageInfo& info = *requested.info;
  PixelRegion* region = parsePixelRegion(zuGetField_730(requested.request, 0, "pixelregion"), info);
  validateImageInfo(info);
  zuArray* description = describeImage(info, *region, withColormap);
  zuFree(region);
  return description;
}

void describeSelected(int nlhs, zuArray* plhs[], RequestedImage& requested) {
  zuArray* description = describeDirectory(requested, false);
  zuArray* colormap = buildColormapResult(requested.file.tif, *requested.info);
  // Counting walks the directory chain, so it comes last.
  setNumber(description, "directories",
            countsDirectories(requested.request) ? TIFFNumberOfDirectories(requested.file.tif)
                                                 : zuGetNaN());
  if (nlhs > 0 && plhs) plhs[0] = description;
  if (nlhs > 1 && plhs) plhs[1] = colormap;
}

// One pass along the chain: every directory is read once, after the one
// before it, and described as it is read.
void describeChain(int nlhs, zuArray* plhs[], RequestedImage& requested) {
  std::vector<zuArray*> elements;
  do {
    zuArray* description = describeDirectory(requested, true);
    zuSetField_730(description, 0, "colormap",
                   buildColormapResult(requested.file.tif, *requested.info));
    elements.push_back(description);
  } while (readNextDirectory(requested, elements.size()));
  for (zuArray* description : elements) {
    setNumber(description, "directories", static_cast<double>(elements.size()));
  }
  zuArray* chain = structRowOf(elements);
  if (nlhs > 0 && plhs) plhs[0] = chain;
  if (nlhs > 1 && plhs) plhs[1] = zuCreateDoubleMatrix_730(0, 0, zuReal);
}

}  // namespace

extern "C" OVLEN_EXPORT void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs,
                                                   const zuArray* prhs[]) {
  RequestedImage requested(nrhs, prhs);
  if (describesChain(requested.request)) {
    describeChain(nlhs, plhs, requested);
  } else {
    describeSelected(nlhs, plhs, requested);
  }
  requested.finish();
}
