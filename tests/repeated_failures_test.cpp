// Ten thousand calls that each fail, in turn in every way a call can fail:
// afterwards the process holds the same files, the same host arrays and the
// same heap as before them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <tiffio.h>

#include <cmath>
#include <functional>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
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

struct Failure {
  const char* name;
  ArrayPtr request;
  const char* id;
  size_t memoryLimit = 0;
  bool refuseScratch = false;
};

ArrayPtr requestWith(const std::string& path, const std::function<void(ReadRequest&)>& edit) {
  ReadRequest request = requestFor(path);
  edit(request);
  return buildRequest(request);
}

// The request with its "pixelregion" replaced by a 1 × 2 struct of the given
// fields, each element's field `odd` (if any) a character array.
ArrayPtr requestWithRegion(const std::string& path, std::vector<const char*> fields,
                           const char* odd) {
  ArrayPtr request = requestWith(path, [](ReadRequest& r) { r.rows = RegionAxis{0, 1, 1}; });
  ArrayPtr region(zuCreateStructMatrix_730(1, 2, static_cast<int>(fields.size()), fields.data()));
  for (size_t element = 0; element < 2; ++element) {
    for (const char* field : fields) {
      zuArray* value = std::string(field) == (odd ? odd : "")
                           ? zuCreateString("2")
                           : zuCreateDoubleScalar(std::string(field) == "incr" ? 1 : 0);
      zuSetField_730(region.get(), element, field, value);
    }
  }
  zuSetField_730(request.get(), 0, "pixelregion", region.release());
  return request;
}

ArrayPtr requestWithField(const std::string& path, const char* name, zuArray* value) {
  ArrayPtr request = requestWith(path, [](ReadRequest&) {});
  zuSetField_730(request.get(), 0, name, value);
  return request;
}

TEST(RepeatedFailures, TenThousandFailedCallsLeaveNothingBehind) {
  TempDir dir;
  TiffImage gray;
  gray.width = 16;
  gray.height = 16;
  gray.rowsPerStrip = 4;
  fillPattern(gray, 2);
  const std::string grayPath = dir.file("gray.tif");
  writeTiff(grayPath, gray);

  TiffImage rgb = gray;
  rgb.width = rgb.height = 64;
  rgb.samplesPerPixel = 3;
  fillPattern(rgb, 3);
  const std::string rgbPath = dir.file("rgb.tif");
  writeTiff(rgbPath, rgb);

  TiffImage tiled = gray;
  tiled.tileWidth = tiled.tileLength = 16;
  const std::string tiledPath = dir.file("tiled.tif");
  writeTiff(tiledPath, tiled);

  TiffImage jpeg = rgb;
  jpeg.compression = COMPRESSION_JPEG;
  jpeg.photometric = PHOTOMETRIC_RGB;
  jpeg.rowsPerStrip = 16;
  const std::string jpegPath = dir.file("jpeg.tif");
  writeTiff(jpegPath, jpeg);

  const std::string deepPath = dir.file("deep.tif");
  writeRawTiff(deepPath, {basicIfd(2, 2, 48, std::vector<uint8_t>(24, 1))});
  const std::string missingPath = dir.file("missing.tif");

  auto index = [&](double i) {
    return requestWith(grayPath, [i](ReadRequest& r) { r.index = i; });
  };
  auto offset = [&](double o) {
    return requestWith(grayPath, [o](ReadRequest& r) {
      r.index.reset();
      r.offset = o;
    });
  };
  auto region = [&](RegionAxis rows, RegionAxis cols) {
    return requestWith(grayPath, [rows, cols](ReadRequest& r) {
      r.rows = rows;
      r.cols = cols;
    });
  };
  const RegionAxis all{0, 1, INFINITY};

  std::vector<Failure> failures;
  auto add = [&](const char* name, ArrayPtr request, const char* id) {
    failures.push_back(Failure{name, std::move(request), id});
    return &failures.back();
  };
  add("index_zero", index(0), "ZELVAN:ovlen:dirIndicesOneBased");
  add("index_past_the_last", index(2), "ZELVAN:ovlen:invalidDirIndex");
  add("index_negative", index(-3), "ZELVAN:ovlen:indexNotInRange");
  add("index_nan", index(NAN), "ZELVAN:ovlen:indexNotInRange");
  add("index_not_numeric", requestWithField(grayPath, "index", zuCreateString("1")),
      "ZELVAN:ovlen:nonNumericField");
  add("offset_into_the_header", offset(1), "ZELVAN:ovlen:invalidOffset");
  add("offset_past_the_end", offset(1e6), "ZELVAN:ovlen:invalidOffset");
  add("no_index_or_offset", requestWith(grayPath, [](ReadRequest& r) { r.index.reset(); }),
      "ZELVAN:ovlen:noImageSpecified");
  add("row_start_past_the_end", region({16, 1, INFINITY}, all), "ZELVAN:ovlen:regionMinTooLarge");
  add("column_start_past_the_end", region(all, {20, 1, INFINITY}),
      "ZELVAN:ovlen:regionMaxTooLarge");
  add("zero_increment", region({0, 0, 4}, all), "ZELVAN:ovlen:regionIncrementZero");
  add("stop_before_start", region(all, {5, 1, 2}), "ZELVAN:ovlen:regionStopBeforeStart");
  add("region_field_missing", requestWithRegion(grayPath, {"start", "incr"}, nullptr),
      "ZELVAN:ovlen:invalidPixelRegion");
  add("region_field_not_numeric", requestWithRegion(grayPath, {"start", "incr", "stop"}, "incr"),
      "ZELVAN:ovlen:nonNumericField");
  add("unsupported_depth", requestWith(deepPath, [](ReadRequest&) {}),
      "ZELVAN:ovlen:unsupportedBitDepth");
  add("file_does_not_exist", requestWith(missingPath, [](ReadRequest&) {}),
      "ZELVAN:ovlen:fileOpenWithMessage");
  add("filename_not_characters", requestWithField(grayPath, "filename", zuCreateDoubleScalar(1)),
      "ZELVAN:ovlen:invalidFilename");
  // The limit ends the call at different allocations: the first one (the
  // capture buffer for libtiff's messages), one after the file is opened
  // (the description), and the largest (the image; one byte less than the
  // call needs).
  const ArrayPtr probe = requestWith(rgbPath, [](ReadRequest&) {});
  size_t enough = size_t(1) << 20;
  for (size_t step = enough / 2; step > 0; step /= 2) {
    HostCallOptions options = quietOptions();
    options.memoryLimit = enough - step;
    if (hostCall(vopFunction, {probe.get()}, options).ok) enough -= step;
  }
  ASSERT_LT(enough, size_t(1) << 20);
  for (size_t limit : {size_t(100), size_t(2100), enough - 1}) {
    add("memory_limit", requestWith(rgbPath, [](ReadRequest&) {}), "host:outOfMemory")
        ->memoryLimit = limit;
  }
  add("scratch_refused_strips", region({1, 1, INFINITY}, all),
      "ZELVAN:ovlen:strippedContig:memoryAllocation")
      ->refuseScratch = true;
  add("scratch_refused_tiles", requestWith(tiledPath, [](ReadRequest&) {}),
      "ZELVAN:ovlen:contig:memoryAllocation")
      ->refuseScratch = true;
  add("scratch_refused_rgba", requestWith(jpegPath, [](ReadRequest&) {}),
      "ZELVAN:ovlen:rgbaStrip:memoryAllocation")
      ->refuseScratch = true;

  size_t wrong = 0;
  std::string firstWrong;
  auto run = [&](size_t calls) {
    for (size_t i = 0; i < calls; ++i) {
      const Failure& f = failures[i % failures.size()];
      HostCallOptions options = quietOptions();
      options.memoryLimit = f.memoryLimit;
      HostCallResult result;
      if (f.refuseScratch) {
        ScratchAllocationFailure refuse;
        result = hostCall(vopFunction, {f.request.get()}, options);
      } else {
        result = hostCall(vopFunction, {f.request.get()}, options);
      }
      if (result.ok || result.error.id != f.id) {
        if (wrong++ == 0) {
          firstWrong = std::string(f.name) + ": " + (result.ok ? "succeeded" : result.error.id);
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
