#include "gateway/aux_results.h"
#include "gateway/struct_fields.h"

zuArray* buildInfoResult(const ImageInfo& info, const ReadPlan& plan, bool withHalfFloats) {
  const char* names[] = {"Photo", "halfFloats"};
  zuArray* result = zuCreateStructMatrix_730(1, 1, withHalfFloats ? 2 : 1, names);
  const double photo =
      info.photometric == kPhotometricUnknown ? zuGetNaN() : static_cast<double>(info.photometric);
  zuSetField_730(result, 0, "Photo", zuCreateDoubleScalar(photo));
  // A host that views 16-bit integers as half floats learns it from the
  // read itself, without describing the directory first.
  if (withHalfFloats) setLogical(result, 0, "halfFloats", plan.halfFloats);
  return result;
}
