// The 8-bit picture of an image result that a person can look at: the
// raster that the PNG preview encodes.
//
// Planes: 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA, more: the first three as RGB.
// Separated (photometric 5) images of at least four samples are CMYK, shown
// as RGB by R = (1 - C)(1 - K), G = (1 - M)(1 - K), B = (1 - Y)(1 - K), the
// inks as fractions of their class's range (0 .. 1 for floats, clamped; a
// NaN or infinite ink makes the channels it enters 0); with exactly one
// extra sample, as RGBA with that sample as alpha, on the same scale.
// Palette images (photometric 3 with a non-empty uint16 [n, 3] colormap) go
// through the colormap (entries / 257): plane 0 holds the indices, an index
// outside the colormap shows black, further planes are not shown.
// logical: 0 black, 1 white. uint8: as it is. Every other class (int8
// included, which has no unsigned reading) is scaled from the finite
// minimum .. maximum of the planes shown to 0 .. 255; NaN and infinities are
// left out of the range and shown as 0, and so is every sample of a constant
// image. Half floats are previewed by their values, as float32 is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/image_result.h"
#include "cli/image_shape.h"
#include "host/zu.h"

namespace cli {

struct PreviewImage {
  size_t width = 0;
  size_t height = 0;
  int channels = 0;             // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;  // row-major, channels interleaved
};

// photo is the "Photo" value of the info result (NaN when unknown). False,
// with *error, for an empty image or a class that has no preview.
bool makePreview(const ImageResult& image, const zuArray* colormap, double photo, PreviewImage* out,
                 std::string* error);

}  // namespace cli
