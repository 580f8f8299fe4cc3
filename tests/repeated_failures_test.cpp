// Ten thousand calls that each fail, in turn in every way a call can fail:
// afterwards the process holds the same files, the same host arrays and the
// same heap as before them.
#include <gtest/gtest.h>
#include <malloc.h>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/refused_requests.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define OVLEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVLEN_ASAN 1
#endif
#endif
#ifdef OVLEN_ASAN
// From the sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap in use: the sanitizer's count in a sanitizer build (its
// allocator replaces malloc's), else malloc's own, mapped blocks included.
size_t heapInUse() {
#ifdef OVLEN_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A refused request, or one the host ends at its memory limit.
struct Failure {
  RefusedRequest refused;
  std::string id;
  size_t memoryLimit = 0;
};

TEST(RepeatedFailures, TenThousandFailedCallsLeaveNothingBehind) {
  TempDir dir;
  std::vector<Failure> failures;
  for (RefusedRequest& refused : refusedRequests(dir)) {
    const std::string id = refused.record->id;
    failures.push_back(Failure{std::move(refused), id});
  }

  TiffImage rgb;
  rgb.width = rgb.height = 64;
  rgb.samplesPerPixel = 3;
  rgb.rowsPerStrip = 4;
  fillPattern(rgb, 3);
  const std::string rgbPath = dir.file("rgb.tif");
  writeTiff(rgbPath, rgb);
  // The limit ends the call at different allocations: the first one (the
  // capture buffer for libtiff's messages), one after the file is opened
  // (the description), and the largest (the image; one byte less than the
  // call needs).
  const ArrayPtr probe = buildRequest(requestFor(rgbPath));
  size_t enough = size_t(1) << 20;
  for (size_t step = enough / 2; step > 0; step /= 2) {
    HostCallOptions options = quietOptions();
    options.memoryLimit = enough - step;
    if (hostCall(vopFunction, {probe.get()}, options).ok) enough -= step;
  }
  ASSERT_LT(enough, size_t(1) << 20);
  for (size_t limit : {size_t(100), size_t(2100), enough - 1}) {
    RefusedRequest overLimit{"memory_limit", buildRequest(requestFor(rgbPath)), nullptr, ""};
    failures.push_back(Failure{std::move(overLimit), "host:outOfMemory", limit});
  }

  size_t wrong = 0;
  std::string firstWrong;
  auto run = [&](size_t calls) {
    for (size_t i = 0; i < calls; ++i) {
      const Failure& f = failures[i % failures.size()];
      const HostCallResult result = callRefused(f.refused, f.memoryLimit);
      if (result.ok || result.error.id != f.id) {
        if (wrong++ == 0) {
          firstWrong = f.refused.name + ": " + (result.ok ? "succeeded" : result.error.id);
        }
      }
    }
  };

  const size_t fds = openFdCount();
  const size_t arrays = hostStats().liveArrays;
  const size_t scratch = scratchStats().live;
  // A first round warms up what the process keeps for good (libtiff's codec
  // tables, the host's bookkeeping) before the heap is measured.
  run(2 * failures.size());
  const size_t heap = heapInUse();

  run(10000);

  EXPECT_EQ(wrong, 0u) << "first: " << firstWrong;
  EXPECT_EQ(openFdCount(), fds);
  EXPECT_EQ(hostStats().liveArrays, arrays);
  EXPECT_EQ(scratchStats().live, scratch);
  // Less than 4 bytes a call: a leak of any block in every call would show.
  const size_t after = heapInUse();
  EXPECT_LE(after, heap + 40000) << "heap grew from " << heap << " to " << after << " bytes";
}

}  // namespace
