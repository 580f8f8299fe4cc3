// The human-readable output of `ovlen`: the summary on stdout, and warnings
// and errors with their identifiers on stderr.
#pragma once

#include <string>

#include "host/host_call.h"

namespace cli {

// "151 x 157 x 3 uint8"
std::string describeArray(const zuArray* array);

// "2 (RGB)", "unknown (NaN)", "32844 (LogL)", "7"
std::string describePhotometric(double photo);

// Three lines: image, colormap, photometric.
std::string summaryText(const zuArray* image, const zuArray* colormap, double photo);

// "Warning [id]: message\n" / "Error [id]: message\n"; a message's own final
// line feed is not doubled.
std::string messageLine(const char* kind, const HostMessage& message);

}  // namespace cli
