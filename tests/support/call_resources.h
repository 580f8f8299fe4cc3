// What a call holds while it runs: open files, live host arrays and scratch
// buffers. A call, whichever way it ends, must leave every count as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "host/host_call.h"
#include "tests/support/fd_count.h"
#include "tests/support/scratch_seam.h"

struct Resources {
  size_t fds = openFdCount();
  size_t arrays = hostStats().liveArrays;
  size_t scratch = scratchStats().live;

  ::testing::AssertionResult unchanged() const {
    if (openFdCount() != fds) return ::testing::AssertionFailure() << "a file was left open";
    if (hostStats().liveArrays != arrays) {
      return ::testing::AssertionFailure() << "arrays left alive";
    }
    if (scratchStats().live != scratch) {
      return ::testing::AssertionFailure() << "a scratch buffer was not released";
    }
    return ::testing::AssertionSuccess();
  }
};
