#include "cli/listed_directory.h"

#include <limits>

namespace cli {

namespace {

double numberOf(const ChainView& d, size_t element, const char* name) {
  return chainNumberOf(chainValue(d, element, name));
}

std::string textOf(const ChainView& d, size_t element, const char* name) {
  const ChainValue v = chainValue(d, element, name);
  if (v.classId != zuClassChar || !v.data) return {};
  return std::string(static_cast<const char*>(v.data), v.count);
}

std::vector<double> rowOf(const ChainView& d, size_t element, const char* name) {
  const ChainValue v = chainValue(d, element, name);
  if (v.classId != zuClassDouble || !v.data) return {};
  const auto* values = static_cast<const double*>(v.data);
  return std::vector<double>(values, values + v.count);
}

}  // namespace

std::string numpyName(const std::string& className) {
  if (className == "logical") return "bool";
  if (className == "single") return "float32";
  if (className == "double") return "float64";
  return className;
}

ListedDirectory listedDirectoryOf(const ChainView& d, size_t e) {
  ListedDirectory l;
  l.offset = numberOf(d, e, "offset");
  l.rows = numberOf(d, e, "rows");
  l.columns = numberOf(d, e, "cols");
  l.planes = numberOf(d, e, "planes");
  l.dtype = numpyName(textOf(d, e, "wholeImageClass"));
  l.regionDtype = numpyName(textOf(d, e, "class"));
  l.photometric = numberOf(d, e, "photometric");
  l.tiled = numberOf(d, e, "tiled") != 0;
  l.rowsPerStrip = numberOf(d, e, "rowsPerStrip");
  l.tileWidth = numberOf(d, e, "tileWidth");
  l.tileLength = numberOf(d, e, "tileLength");
  l.compression = numberOf(d, e, "compression");
  l.bitsPerSample = numberOf(d, e, "bitsPerSample");
  l.samplesPerPixel = numberOf(d, e, "samplesPerPixel");
  l.sampleFormat = numberOf(d, e, "sampleFormat");
  l.planarConfig = numberOf(d, e, "planarConfig");
  l.depth = numberOf(d, e, "depth");
  l.route = textOf(d, e, "route");
  l.colourConverted = numberOf(d, e, "colourConverted") != 0;
  l.subifdOffsets = rowOf(d, e, "subifdOffsets");
  l.orientation = numberOf(d, e, "orientation");
  l.description = textOf(d, e, "description");
  l.software = textOf(d, e, "software");
  l.dateTime = textOf(d, e, "dateTime");
  l.xResolution = numberOf(d, e, "xResolution");
  l.yResolution = numberOf(d, e, "yResolution");
  l.resolutionUnit = numberOf(d, e, "resolutionUnit");
  l.extraSamples = rowOf(d, e, "extraSamples");
  return l;
}

}  // namespace cli
