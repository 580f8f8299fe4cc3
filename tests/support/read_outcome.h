// What one read returned, as plain data, and the comparison of two reads
// that must end alike: the tests of threads and of the element order hold
// variants of one request against the plain read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/module_call.h"

struct ReadOutcome {
  bool ok = false;
  std::string error;  // "id: message" when the read failed
  HostImage image;
  HostImage colormap;
  double photo = 0;
  std::vector<std::string> warnings;
  size_t peakBytes = 0;  // the most call memory the read held
};

// The read of the request under a memory limit (0: none), warnings quiet.
ReadOutcome readOutcome(const ReadRequest& request, size_t memoryLimit = 0);

// Both failed with the same error, or both read, with the same Photo and
// colormap and images that sameImages finds alike (byte for byte by
// default). `what` names the variant in a failure.
::testing::AssertionResult sameOutcome(
    const ReadOutcome& variant, const ReadOutcome& plain, const char* what,
    const std::function<::testing::AssertionResult(const HostImage&, const HostImage&)>&
        sameImages = sameImage);
