/*
 * Turns a ReadRequest into a host array, passes it to the read or the describe entry point and
 * hands back the call's result. The assertion helpers then judge that result by its ok flag, error
 * and warnings, and clamped() turns the axis of a request into the inclusive range that expected
 * slices are cut with.
 */
#include "tests/support/module_call.h"

#include <algorithm>
#include <cmath>

HostCallOptions quietOptions() {
  HostCallOptions options;
  options.warningSink = [](const HostMessage&) {};
  return options;
}

ReadRequest requestFor(const std::string& path, double index) {
  ReadRequest request;
  request.filename = path;
  request.index = index;
  return request;
}

HostCallResult readTiff(const ReadRequest& request, const HostCallOptions& options) {
  // The owning pointer stays in scope until hostCall has returned, as the call only borrows the
  // array.
  ArrayPtr input = buildRequest(request);
  return hostCall(vopFunction, {input.get()}, options);
}

HostCallResult describeTiff(const ReadRequest& request) {
  ArrayPtr input = buildRequest(request);
  HostCallOptions options = quietOptions();
  options.resultCount = 1;
  return hostCall(ovlenDescribeFunction, {input.get()}, options);
}

std::string textField(const zuArray* s, const char* name) {
  const zuArray* a = zuGetField_730(s, 0, name);
  // The length comes from the element count and not from a terminator, so a NUL inside the text is
  // kept.
  return std::string(static_cast<const char*>(zuGetData(a)), zuGetNumberOfElements(a));
}

HostCallResult readWhole(const std::string& path) {
  HostCallResult result = readTiff(requestFor(path));
  // EXPECT lets the test run on, so a caller still gets the failed result and must not assume it
  // holds an image.
  EXPECT_TRUE(succeeded(result)) << path;
  return result;
}

::testing::AssertionResult succeeded(const HostCallResult& result) {
  if (result.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the call failed: " << result.error.id << ": " << result.error.message;
}

::testing::AssertionResult failedWith(const HostCallResult& result, const std::string& id,
                                      const std::string& text) {
  if (result.ok) return ::testing::AssertionFailure() << "the call succeeded; expected " << id;
  if (result.error.id != id || result.error.message != text) {
    return ::testing::AssertionFailure()
           << "failed with " << result.error.id << ": \"" << result.error.message << "\"; expected "
           << id << ": \"" << text << "\"";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> warningIds(const HostCallResult& result) {
  std::vector<std::string> ids;
  for (const HostMessage& w : result.warnings) ids.push_back(w.id);
  return ids;
}

IndexRange clamped(const RegionAxis& axis, uint32_t extent) {
  // An infinite stop means the last row or column; a finite one is cut to it, so stop 20 on an
  // extent of 16 gives 15. The extent must be at least 1, since extent - 1 is unsigned and would
  // wrap.
  const double last = std::isinf(axis.stop) ? extent - 1 : std::min<double>(axis.stop, extent - 1);
  return IndexRange{static_cast<uint32_t>(axis.start), static_cast<uint32_t>(axis.incr),
                    static_cast<uint32_t>(last)};
}
