// Running read requests through the host as a test needs them: warnings
// collected but not printed, and short ways to name a file and a region.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/host_call.h"
#include "host/request.h"
#include "tests/support/fixture_writer.h"

extern "C" void vopFunction(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);

// Options with a warning sink that drops what it gets (the result keeps the
// warnings all the same).
HostCallOptions quietOptions();

ReadRequest requestFor(const std::string& path, double index = 1);

// A named region, both as a request asks for it and, through clamped(), as
// the expected slice (inclusive last row or column, clamped to the image)
// describes it.
struct Region {
  const char* name;
  RegionAxis rows;
  RegionAxis cols;
};
IndexRange clamped(const RegionAxis& axis, uint32_t extent);

// One call of the statically linked entry point with the request.
HostCallResult readTiff(const ReadRequest& request,
                        const HostCallOptions& options = quietOptions());

extern "C" void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);

// One call of the describe entry with the request; slot 0 is the description.
HostCallResult describeTiff(const ReadRequest& request);

// A char field of element 0 of a struct, as a string.
std::string textField(const zuArray* s, const char* name);

// The whole image of the first directory: fails the test when the call fails.
HostCallResult readWhole(const std::string& path);

// The call failed with this identifier and text.
::testing::AssertionResult failedWith(const HostCallResult& result, const std::string& id,
                                      const std::string& text);
::testing::AssertionResult succeeded(const HostCallResult& result);

// The identifiers of the warnings, in order.
std::vector<std::string> warningIds(const HostCallResult& result);
