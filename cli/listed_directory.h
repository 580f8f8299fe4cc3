// One directory of `ovlen --list`: what the module's describe entry says of
// it, copied out of the call's result, and the SubIFDs under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/chain_view.h"
#include "host/host_call.h"

namespace cli {

struct ListedDirectory {
  double offset = 0;
  double rows = 0, columns = 0, planes = 0;
  std::string dtype, regionDtype;  // NumPy's names, as Python's ovlen.info gives them
  double photometric = 0;          // NaN when unknown
  bool tiled = false;
  double rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
  double compression = 0, bitsPerSample = 0, samplesPerPixel = 0, sampleFormat = 0;
  double planarConfig = 0, depth = 0;
  std::string route;
  bool colourConverted = false;  // read through libtiff's RGBA conversion
  std::vector<double> subifdOffsets;
  uint32_t subfileType = 0;  // NewSubfileType
  double orientation = 1;
  std::string description, software, dateTime;  // the tags' bytes
  double xResolution = 0, yResolution = 0;      // NaN when absent
  double resolutionUnit = 0;
  std::vector<double> extraSamples;

  std::vector<ListedDirectory> subifds;
  // A resolution level of another directory (cli/resolution_levels.h):
  // level 1 the largest; 0 for a directory that is none.
  int level = 0;
  double levelOf = 0;       // the offset of the image it is a level of
  std::string levelOfName;  // and how the listing names it: "directory 1"
  // A SubIFD the module refuses: only its offset and the error are known.
  std::optional<HostMessage> error;
};

// The fields of the describe entry's description (of a chain, or of one
// directory as a chain of one) that a listing shows, each looked up once
// for all the directories of a chain.
struct ListedFields {
  ChainField offset, rows, cols, planes, wholeImageClass, regionClass, photometric, tiled;
  ChainField rowsPerStrip, tileWidth, tileLength, compression, bitsPerSample, samplesPerPixel;
  ChainField sampleFormat, planarConfig, depth, route, colourConverted, subifdOffsets;
  ChainField orientation, description, software, dateTime, xResolution, yResolution;
  ChainField resolutionUnit, extraSamples, halfFloats, subfileType;
};
ListedFields listedFieldsOf(const ChainView& description);

// Directory `element` of the description.
ListedDirectory listedDirectoryOf(const ListedFields& description, size_t element);

// NumPy's name of the module's class ("single" is "float32", ...).
std::string numpyName(const std::string& className);

}  // namespace cli
