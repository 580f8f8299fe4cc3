// Every input that once crashed, leaked or hung a fuzz target is read again:
// it must give an image or a clean error, with the file closed.
#include <gtest/gtest.h>

#include <filesystem>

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
