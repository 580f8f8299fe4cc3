/*
 * Turns the column-wise description of a directory chain into one self-contained record per
 * directory. listedFieldsOf first looks up each field by name; listedDirectoryOf then picks one
 * element out of those fields, so a long chain pays for the name lookups once. Texts and rows of
 * numbers are copied into the record, which therefore does not depend on the description's memory
 * afterwards. Class names are turned into NumPy's on the way.
 */
#include "cli/listed_directory.h"

#include <limits>

namespace cli {

namespace {

double numberOf(const ChainField& f, size_t element) {
  return chainNumberOf(chainFieldValue(f, element));
}

// A value of another class and one without data both give an empty string, so a caller cannot tell
// a missing text from an empty one.
std::string textOf(const ChainField& f, size_t element) {
  const ChainValue v = chainFieldValue(f, element);
  if (v.classId != zuClassChar || !v.data) return {};
  // The length comes from the count, so the bytes need no terminating NUL and may contain one.
  return std::string(static_cast<const char*>(v.data), v.count);
}

std::vector<double> rowOf(const ChainField& f, size_t element) {
  const ChainValue v = chainFieldValue(f, element);
  if (v.classId != zuClassDouble || !v.data) return {};
  const auto* values = static_cast<const double*>(v.data);
  return std::vector<double>(values, values + v.count);
}

}  // namespace

std::string numpyName(const std::string& className) {
  if (className == "logical") return "bool";
  if (className == "single") return "float32";
  if (className == "double") return "float64";
  // Integer class names such as uint8 are spelled the same in NumPy and pass through.
  return className;
}

ListedFields listedFieldsOf(const ChainView& d) {
  ListedFields f;
  f.offset = chainField(d, "offset");
  f.rows = chainField(d, "rows");
  f.cols = chainField(d, "cols");
  f.planes = chainField(d, "planes");
  f.wholeImageClass = chainField(d, "wholeImageClass");
  // The description calls this field class, which is a C++ keyword and cannot name a member.
  f.regionClass = chainField(d, "class");
  f.photometric = chainField(d, "photometric");
  f.tiled = chainField(d, "tiled");
  f.rowsPerStrip = chainField(d, "rowsPerStrip");
  f.tileWidth = chainField(d, "tileWidth");
  f.tileLength = chainField(d, "tileLength");
  f.compression = chainField(d, "compression");
  f.bitsPerSample = chainField(d, "bitsPerSample");
  f.samplesPerPixel = chainField(d, "samplesPerPixel");
  f.sampleFormat = chainField(d, "sampleFormat");
  f.planarConfig = chainField(d, "planarConfig");
  f.depth = chainField(d, "depth");
  f.route = chainField(d, "route");
  f.colourConverted = chainField(d, "colourConverted");
  f.subifdOffsets = chainField(d, "subifdOffsets");
  f.orientation = chainField(d, "orientation");
  f.description = chainField(d, "description");
  f.software = chainField(d, "software");
  f.dateTime = chainField(d, "dateTime");
  f.xResolution = chainField(d, "xResolution");
  f.yResolution = chainField(d, "yResolution");
  f.resolutionUnit = chainField(d, "resolutionUnit");
  f.extraSamples = chainField(d, "extraSamples");
  f.halfFloats = chainField(d, "halfFloats");
  f.subfileType = chainField(d, "subfileType");
  return f;
}

ListedDirectory listedDirectoryOf(const ListedFields& d, size_t e) {
  ListedDirectory l;
  l.offset = numberOf(d.offset, e);
  l.rows = numberOf(d.rows, e);
  l.columns = numberOf(d.cols, e);
  l.planes = numberOf(d.planes, e);
  // Both names are provisional: the half-float check at the end overwrites them and has to stay
  // after these lines.
  l.dtype = numpyName(textOf(d.wholeImageClass, e));
  l.regionDtype = numpyName(textOf(d.regionClass, e));
  l.photometric = numberOf(d.photometric, e);
  l.tiled = numberOf(d.tiled, e) != 0;
  l.rowsPerStrip = numberOf(d.rowsPerStrip, e);
  l.tileWidth = numberOf(d.tileWidth, e);
  l.tileLength = numberOf(d.tileLength, e);
  l.compression = numberOf(d.compression, e);
  l.bitsPerSample = numberOf(d.bitsPerSample, e);
  l.samplesPerPixel = numberOf(d.samplesPerPixel, e);
  l.sampleFormat = numberOf(d.sampleFormat, e);
  l.planarConfig = numberOf(d.planarConfig, e);
  l.depth = numberOf(d.depth, e);
  l.route = textOf(d.route, e);
  l.colourConverted = numberOf(d.colourConverted, e) != 0;
  l.subifdOffsets = rowOf(d.subifdOffsets, e);
  // Absent (a module that does not report it) or out of range: no bits.
  const double subfileType = numberOf(d.subfileType, e);
  // The range is tested before the cast, since converting a double that does not fit uint32_t is
  // undefined; NaN fails the comparison and gives 0.
  l.subfileType =
      subfileType >= 0 && subfileType <= 4294967295.0 ? static_cast<uint32_t>(subfileType) : 0;
  l.orientation = numberOf(d.orientation, e);
  l.description = textOf(d.description, e);
  l.software = textOf(d.software, e);
  l.dateTime = textOf(d.dateTime, e);
  l.xResolution = numberOf(d.xResolution, e);
  l.yResolution = numberOf(d.yResolution, e);
  l.resolutionUnit = numberOf(d.resolutionUnit, e);
  l.extraSamples = rowOf(d.extraSamples, e);
  // Python views the 16-bit integers of half floats as float16.
  if (numberOf(d.halfFloats, e) == 1) l.dtype = l.regionDtype = "float16";
  // The subifds are still empty; Lister::addSubIfds fills them from subifdOffsets.
  return l;
}

}  // namespace cli
