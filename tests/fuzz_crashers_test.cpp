// Every input that once crashed, leaked or hung a fuzz target is read again:
// it must give an image or a clean error, with the file closed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/fd_count.h"
#include "support/module_call.h"

namespace fs = std::filesystem;

TEST(FuzzCrashers, EveryKeptInputReadsOrFailsCleanly) {
  const fs::path dir = fs::path(OVLEN_SOURCE_DIR) / "fuzz" / "crashers";
  size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++inputs;
    const size_t fds = openFdCount();
    for (double index : {1.0, 2.0}) {
      ReadRequest request;
      request.filename = entry.path().string();
      request.index = index;
      HostCallResult result = readTiff(request);
      if (!result.ok) {
        EXPECT_FALSE(result.error.id.empty());
      }
    }
    EXPECT_EQ(openFdCount(), fds);
  }
  RecordProperty("inputs", static_cast<int>(inputs));
}

namespace {

std::string outcomeOf(const HostCallResult& result) {
  if (!result.ok) return "error " + result.error.id;
  const zuArray* image = result.results[0].get();
  return std::string(static_cast<const char*>(zuGetData(image)),
                     zuGetNumberOfElements(image) * zuGetElementSize(image));
}

}  // namespace

// Some kept inputs once read differently on two threads than on one (a
// strip that decodes short leaves the one-thread buffer as the previous
// strip left it); whole and by region, they read alike.
TEST(FuzzCrashers, EveryKeptInputReadsOnTwoThreadsAsOnOne) {
  const fs::path dir = fs::path(OVLEN_SOURCE_DIR) / "fuzz" / "crashers";
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    SCOPED_TRACE(entry.path().filename().string());
    ReadRequest request;
    request.filename = entry.path().string();
    request.index = 1;
    for (bool region : {false, true}) {
      if (region) {
        request.rows = RegionAxis{1, 3, INFINITY};
        request.cols = RegionAxis{2, 5, 200};
      }
      request.threads = 1;
      const std::string one = outcomeOf(readTiff(request));
      request.threads = 2;
      EXPECT_EQ(outcomeOf(readTiff(request)), one) << (region ? "region" : "whole");
    }
  }
}
