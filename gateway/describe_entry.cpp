#include "gateway/describe_entry.h"

#include <algorithm>
#include <vector>

#include "gateway/aux_results.h"
#include "gateway/chain_columns.h"
#include "gateway/directory_chain.h"
#include "gateway/metadata_fields.h"
#include "gateway/requested_image.h"
#include "gateway/struct_fields.h"
#include "plan/make_read_plan.h"
#include "plan/read_route.h"

namespace {

const char* const kFields[] = {"rows",
                               "cols",
                               "planes",
                               "class",
                               "wholeImageClass",
                               "photometric",
                               "compression",
                               "bitsPerSample",
                               "samplesPerPixel",
                               "sampleFormat",
                               "planarConfig",
                               "depth",
                               "tiled",
                               "rowsPerStrip",
                               "tileWidth",
                               "tileLength",
                               "directories",
                               "region",
                               "outRows",
                               "outCols",
                               "route",
                               "inverted",
                               "fallback",
                               "resultClass",
                               "keepsStoredBits",
                               "halfFloats",
                               "colourConverted",
                               "order",
                               "workers"};

// The description's fields, the metadata's, and "colormap" when each
// element carries its own.
std::vector<const char*> fieldNames(bool withColormap) {
  std::vector<const char*> names(std::begin(kFields), std::end(kFields));
  names.insert(names.end(), std::begin(kMetadataFields), std::end(kMetadataFields));
  if (withColormap) names.push_back("colormap");
  return names;
}

// The region as parsed: rows, then columns, each as start, increment and
// inclusive stop, zero-based; into the struct the field holds when it has
// one.
void setRegion(zuArray* s, const PixelRegion& r) {
  const char* names[] = {"start", "incr", "stop"};
  zuArray* region = zuGetField_730(s, 0, "region");
  if (!zuIsStruct(region)) {
    region = zuCreateStructMatrix_730(1, 2, 3, names);
    zuSetField_730(s, 0, "region", region);
  }
  const uint32_t axes[2][3] = {{r.rowStart, r.rowIncr, r.rowStop},
                               {r.colStart, r.colIncr, r.colStop}};
  for (size_t element = 0; element < 2; ++element) {
    for (int f = 0; f < 3; ++f) setNumber(region, element, names[f], axes[element][f]);
  }
}

zuArray* descriptionStruct(bool withColormap) {
  std::vector<const char*> names = fieldNames(withColormap);
  return zuCreateStructMatrix_730(1, 1, static_cast<int>(names.size()), names.data());
}

// Fills the description s, whose fields may hold another directory's.
void describeImage(zuArray* s, const ImageInfo& info, const ReadPlan& plan, TIFF* tif) {
  const bool rgba = info.colourConverted;
  const PixelRegion& region = plan.region;
  setNumber(s, 0, "rows", info.height);
  setNumber(s, 0, "cols", info.width);
  setNumber(s, 0, "planes", static_cast<double>(rgba ? rgbaPlanesOf(info) : info.samplesPerPixel));
  setText(s, 0, "class", zuClassName(regionClassOf(info)));
  setText(s, 0, "wholeImageClass", zuClassName(wholeImageClassOf(info)));
  setNumber(s, 0, "photometric",
            info.photometric == kPhotometricUnknown ? zuGetNaN() : info.photometric);
  setNumber(s, 0, "compression", info.compression);
  setNumber(s, 0, "bitsPerSample", rgba ? 8 : info.bitsPerSample);
  setNumber(s, 0, "samplesPerPixel", info.samplesPerPixel);
  setNumber(s, 0, "sampleFormat", info.sampleFormat);
  setNumber(s, 0, "planarConfig", info.planarConfig);
  setNumber(s, 0, "depth", info.depth);
  setLogical(s, 0, "tiled", info.isTiled);
  setNumber(s, 0, "rowsPerStrip", info.rowsPerStrip);
  setNumber(s, 0, "tileWidth", info.tiles.width);
  setNumber(s, 0, "tileLength", info.tiles.length);
  setRegion(s, region);
  setNumber(s, 0, "outRows", region.outRows);
  setNumber(s, 0, "outCols", region.outCols);
  setText(s, 0, "route", routeName(plan.route));
  // The general readers store MinIsWhite samples of at most 8 bits as the
  // maximum minus the value, so that 0 is black; libtiff's RGBA conversion
  // makes its own colours.
  setLogical(s, 0, "inverted", invertsMinIsWhite(info));
  setText(s, 0, "fallback", routeName(plan.fallback));
  setText(s, 0, "resultClass", zuClassName(plan.classId));
  setLogical(s, 0, "keepsStoredBits", plan.keepsStoredBits);
  setLogical(s, 0, "halfFloats", plan.halfFloats);
  setLogical(s, 0, "colourConverted", info.colourConverted);
  setText(s, 0, "order", plan.layout.order == ResultOrder::rowMajor ? "C" : "F");
  setNumber(s, 0, "workers", static_cast<double>(plan.workers));
  setMetadataFields(s, 0, readDirectoryMetadata(tif));
}

// The directory the handle stands on, refused where a read of the same
// request would be, with the checks in the order a read makes them, into s.
void describeDirectory(zuArray* s, const RequestedImage& requested) {
  const ImageInfo& info = requested.info;
  const PixelRegion region = requested.region();
  validateImageInfo(info);
  const ReadPlan plan = makeReadPlan(info, region, requested.request.options);
  describeImage(s, info, plan, requested.file.tif);
}

void describeSelected(int nlhs, zuArray* plhs[], RequestedImage& requested) {
  zuArray* description = descriptionStruct(false);
  describeDirectory(description, requested);
  zuArray* colormap = buildColormapResult(requested.file.tif, requested.info);
  // Counting walks the directory chain, so it comes last.
  setNumber(description, 0, "directories",
            requested.request.countDirectories ? TIFFNumberOfDirectories(requested.file.tif)
                                               : zuGetNaN());
  if (nlhs > 0 && plhs) plhs[0] = description;
  if (nlhs > 1 && plhs) plhs[1] = colormap;
}

// The block the walk reads the file in: some seven directories of a file of
// small pages, a hundred of the smallest.
constexpr size_t kChainReadAhead = 16384;

// One pass along the chain: every directory is read once, after the one
// before it, described as it is read into one description struct, which is
// gathered into the chain's columns before the next is read: the struct's
// arrays are refilled where a value keeps its shape, so a long chain makes
// few host arrays.
void describeChain(int nlhs, zuArray* plhs[], RequestedImage& requested) {
  void* ahead = zuMalloc(kChainReadAhead);
  readAheadInto(requested.file.cursor, ahead, kChainReadAhead);
  ChainColumns columns;
  zuArray* description = descriptionStruct(true);
  do {
    describeDirectory(description, requested);
    zuSetField_730(description, 0, "colormap",
                   buildColormapResult(requested.file.tif, requested.info));
    appendDescription(columns, description);
  } while (readNextDirectory(requested, columns.directories));
  zuDestroyArray(description);
  // libtiff keeps every directory's offset it has read (its loop check):
  // a long chain's worth, no longer needed.
  requested.finish();
  zuFree(ahead);
  zuArray* chain = columnsResult(columns);
  zuArray* counts = zuGetField_730(chain, 0, "directories");
  auto* count = static_cast<double*>(zuGetData(counts));
  for (size_t k = 0; k < columns.directories; ++k) count[k] = double(columns.directories);
  zuArray* starts = startsResult(columns);
  if (nlhs > 0 && plhs) plhs[0] = chain;
  if (nlhs > 1 && plhs) plhs[1] = starts;
}

}  // namespace

extern "C" OVLEN_EXPORT void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs,
                                                   const zuArray* prhs[]) {
  RequestedImage requested(nrhs, prhs);
  if (requested.request.chain) {
    describeChain(nlhs, plhs, requested);
  } else {
    describeSelected(nlhs, plhs, requested);
  }
  requested.finish();
}
