/*
 * Creates the array a plan describes, always real and with three dimensions.
 */
#include "describe/read_plan.h"

#include "base/call_trace.h"

zuArray* createResult(const ReadPlan& plan) {
  const TraceSpan traced(TraceSum::result);
  return zuCreateUninitNumericArray(3, plan.layout.dims, plan.classId, zuReal);
}
