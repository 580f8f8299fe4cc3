// The one JSON object that `ovlen --json` prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/image_result.h"
#include "host/host_call.h"

namespace cli {

// A quoted JSON string. Valid UTF-8 passes as it is; control characters,
// quotes and backslashes are escaped, and every byte that is not part of a
// valid UTF-8 sequence becomes \u00XX (so bytes read as Latin-1).
std::string jsonString(std::string_view text);

// A JSON number, or null for NaN and infinities. Integers print without a
// fraction.
std::string jsonNumber(double value);

// {"image": {...}, "colormap": {...}, "Photo": N, "warnings": [...]}: the
// photometric value under the key the read's info struct (and Python's
// read) gives it. The image's object also says its "order", "F" or "C"
// (row-major: its "dims" are then the image's reversed); its "class" is
// "float16" for half floats.
std::string successJson(const ImageResult& image, const zuArray* colormap, double photo,
                        const std::vector<HostMessage>& warnings);

// {"error": {"id": ..., "message": ...}, "warnings": [...]}
std::string errorJson(const HostMessage& error, const std::vector<HostMessage>& warnings);

}  // namespace cli
