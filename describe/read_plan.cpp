#include "describe/read_plan.h"

zuArray* createResult(const ReadPlan& plan) {
  return zuCreateUninitNumericArray(3, plan.layout.dims, plan.classId, zuReal);
}
