// PNG encoding of a preview raster, in memory, through libpng.
#pragma once

#include <string>

#include "cli/preview.h"

namespace cli {

// 8-bit gray, gray + alpha, RGB or RGBA by the raster's channels. False, with
// *error, when libpng refuses (a raster too large for PNG, for instance).
bool encodePng(const PreviewImage& image, std::string* png, std::string* error);

}  // namespace cli
