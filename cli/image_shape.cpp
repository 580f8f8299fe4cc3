/*
 * Derives an image's rows, columns and planes from its dimensions in either storage order, taking
 * a missing third dimension as 1.
 */
#include "cli/image_shape.h"

namespace cli {

ImageShape imageShapeOf(const zuArray* image, bool rowMajor) {
  const size_t ndim = zuGetNumberOfDimensions_730(image);
  const size_t* d = image->get_dimensions();
  const size_t third = ndim > 2 ? d[2] : 1;
  ImageShape s;
  s.rowMajor = rowMajor;
  s.rows = rowMajor ? third : d[0];
  s.cols = d[1];
  s.planes = rowMajor ? d[0] : third;
  return s;
}

}  // namespace cli
