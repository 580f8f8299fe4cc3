#include "gateway/aux_results.h"

zuArray* buildInfoResult(const ImageInfo& info) {
  const char* names[] = {"Photo"};
  zuArray* result = zuCreateStructMatrix_730(1, 1, 1, names);
  const double photo =
      info.photometric == kPhotometricUnknown ? zuGetNaN() : static_cast<double>(info.photometric);
  zuSetField_730(result, 0, "Photo", zuCreateDoubleScalar(photo));
  return result;
}
