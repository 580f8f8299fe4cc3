// The human-readable output of `ovlen`: the summary on stdout, and warnings
// and errors with their identifiers on stderr.
#pragma once

#include <string>

#include "cli/image_result.h"
#include "host/host_call.h"

namespace cli {

// "151 x 157 x 3 uint8"
std::string describeArray(const zuArray* array);

// "151 x 157 x 3 uint8", or "151 x 157 x 3 uint8, row-major" for a row-major
// image result (whose host dimensions are 3 x 157 x 151); "float16" for the
// class of half floats.
std::string describeImage(const ImageResult& image);

// "2 (RGB)", "unknown (NaN)", "32844 (LogL)", "7"
std::string describePhotometric(double photo);

// Three lines: image, colormap, photometric. The image's extent is its rows,
// columns and planes in either order; a row-major one says so.
std::string summaryText(const ImageResult& image, const zuArray* colormap, double photo);

// "Warning [id]: message\n" / "Error [id]: message\n"; a message's own final
// line feed is not doubled.
std::string messageLine(const char* kind, const HostMessage& message);

}  // namespace cli
