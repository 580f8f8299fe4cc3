// The request flow up to the image: the request itself, opening the file
// with libtiff's error text, choosing the directory by index or offset, and
// the file closed after every error.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "gateway/tiff_diagnostics.h"
#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/temp_dir.h"

namespace {

// What must hold after any failed call: the error, and nothing left behind.
class CleanFailure {
 public:
  // The counts are taken when the object is built, so build it after the fixtures and just before
  // the call under test. Whatever is open or alive by then belongs to the baseline and is not held
  // against the call.
  CleanFailure() : fds_(openFdCount()), arrays_(hostStats().liveArrays) {}

  ::testing::AssertionResult check(const HostCallResult& result, const std::string& id,
                                   const std::string& text) const {
    ::testing::AssertionResult failed = failedWith(result, id, text);
    // The error is compared first, so a call that succeeds or fails differently is reported as
    // that and not as a leak.
    if (!failed) return failed;
    if (openFdCount() != fds_) {
      return ::testing::AssertionFailure() << openFdCount() - fds_ << " file descriptors left open";
    }
    // The result passed in is still alive here, so an array it carried would be counted too: a
    // failed call must hand back none.
    if (hostStats().liveArrays != arrays_) {
      return ::testing::AssertionFailure() << "the call left arrays alive";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  size_t fds_;
  size_t arrays_;
};

// Calls formatTiffError through a va_list, as its signature demands, on a buffer that is 16 bytes
// longer than the size it is told. The extra bytes and the unused ones hold '#', so a write past
// the end shows.
std::string formatted(size_t size, const char* module, const char* fmt, ...) {
  std::vector<char> buffer(size + 16, '#');
  va_list args;
  va_start(args, fmt);
  formatTiffError(buffer.data(), size, module, fmt, args);
  va_end(args);
  // With size 0 there is not even a terminating NUL, so the buffer cannot be read as a C string.
  // The first byte alone tells whether anything was written.
  if (size == 0) return std::string(buffer.data(), 1) == "#" ? "<untouched>" : "<written>";
  EXPECT_EQ(buffer[size], '#') << "written past the buffer";
  return std::string(buffer.data());
}

TEST(TiffErrorText, IsModuleColonMessageAndFullStop) {
  EXPECT_EQ(formatted(2048, "TIFFOpen", "%s: Cannot open", "a.tif"),
            "TIFFOpen: a.tif: Cannot open.");
  // Without a module the text starts at the message, with no colon before it. An empty message, as
  // in the next check, still keeps the separator and the full stop.
  EXPECT_EQ(formatted(2048, nullptr, "Bad value %d", 7), "Bad value 7.");
  EXPECT_EQ(formatted(2048, "Mod", "%s", ""), "Mod: .");
}

TEST(TiffErrorText, LongTextsAreCutAndStillEndWithAFullStop) {
  const std::string longMessage(5000, 'm');
  const std::string longModule(3000, 'M');
  struct Case {
    const char* name;
    size_t size;
    const char* module;
    std::string message;
    std::string expect;
  };
  // A buffer of n bytes holds n - 1 characters and the NUL, and the full stop takes the last of
  // them. For 2048 that is 5 for "Mod: ", 2041 of the message and 1 stop, 2047 in all. In 16
  // bytes, "ab: " and ten z and the stop make exactly 15, so an eleventh z is dropped. A module
  // that is too long is cut the same way, before its colon.
  const Case cases[] = {
      {"long_message", 2048, "Mod", longMessage, "Mod: " + std::string(2041, 'm') + "."},
      {"long_module", 2048, longModule.c_str(), "x", std::string(2046, 'M') + "."},
      {"exactly_full", 16, "ab", std::string(11, 'z'), "ab: " + std::string(10, 'z') + "."},
      {"fits", 16, "ab", std::string(10, 'z'), "ab: " + std::string(10, 'z') + "."},
      {"room_for_the_stop_only", 2, "ab", "xyz", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = formatted(c.size, c.module, "%s", c.message.c_str());
    EXPECT_EQ(text, c.expect);
    EXPECT_LE(text.size() + 1, c.size);
  }
  // One byte has room for the NUL only, so even the full stop is given up.
  EXPECT_EQ(formatted(1, "ab", "%s", "x"), "");
  EXPECT_EQ(formatted(0, "ab", "%s", "x"), "<untouched>");
}

TEST(OpenErrors, ReportLibtiffsTextVerbatim) {
  TempDir dir;
  const std::string garbage = dir.file("garbage.tif");
  const std::string hello = "hello world";
  writeBytes(garbage, std::vector<uint8_t>(hello.begin(), hello.end()));
  const std::string empty = dir.file("empty.tif");
  writeBytes(empty, {});
  // The file is never created, so the open fails and its name goes through the error formatting.
  const std::string percent = dir.file("100%d%s%n.tif");  // a format would misread this name
  struct Case {
    std::string path;
    std::string text;
  };
  // A file that cannot be opened is reported under the module "TIFFOpen", with the path in the
  // message; once it is open, the path itself is the module. The magic number is the first two
  // bytes of "hello world" read in little-endian order: 'h' is 0x68 and 'e' is 0x65, which gives
  // 0x6568, or 25960.
  const Case cases[] = {
      {dir.file("missing.tif"),
       "TIFFOpen: " + dir.file("missing.tif") + ": No such file or directory."},
      {percent, "TIFFOpen: " + percent + ": No such file or directory."},
      {garbage, garbage + ": Not a TIFF or MDI file, bad magic number 25960 (0x6568)."},
      {empty, empty + ": Cannot read TIFF header."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CleanFailure clean;
    EXPECT_TRUE(
        clean.check(readTiff(requestFor(c.path)), "ZELVAN:ovlen:fileOpenWithMessage", c.text));
  }
}

TEST(OpenErrors, LongLibtiffTextIsCutToTheBuffer) {
  // Each round adds 101 characters to the first 12, so the loop stops after 30 rounds at 3042,
  // well over what the error text can hold.
  std::string path = "/nonexistent";
  while (path.size() < 3000) path += "/" + std::string(100, 'd');
  HostCallResult result = readTiff(requestFor(path));
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error.id, "ZELVAN:ovlen:fileOpenWithMessage");
  const std::string& text = result.error.message;
  // This is a 2048-byte buffer filled up to its NUL. The start of the path and the closing full
  // stop must both survive the cut.
  EXPECT_EQ(text.size(), 2047u);
  EXPECT_EQ(text.rfind("TIFFOpen: /nonexistent/", 0), 0u);
  EXPECT_EQ(text.back(), '.');
}

// The captured text lives in the call's memory: nothing may point at it once
// the call is over, and libtiff errors between calls are not captured.
TEST(TiffErrorCapture, NothingSurvivesTheCall) {
  TempDir dir;
  // Four by two 8-bit pixels need exactly the 8 bytes given, so the strip offset replaced below is
  // the only thing wrong with the file.
  RawIfd ifd = basicIfd(4, 2, 8, std::vector<uint8_t>(8, 1));
  ifd.set(longEntry(273, {0x7FFFFF00u}));  // the strip lies past the end of the file
  const std::string broken = dir.file("broken.tif");
  writeRawTiff(broken, {ifd});
  ReadRequest request = requestFor(broken);
  request.rows = RegionAxis{1, 1, 1};
  const HostCallResult damaged = readTiff(request);
  EXPECT_EQ(damaged.error.id, "ZELVAN:ovlen:damagedBlock");  // the block's error, captured
  // A pointer left set here would refer to memory of a call that has ended, and the next libtiff
  // error would be written through it.
  EXPECT_EQ(lastTiffError, nullptr);

  TIFF* none = TIFFOpen(dir.file("absent.tif").c_str(), "r");  // outside any call
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(lastTiffError, nullptr);

  // A later call must capture afresh: its text holds neither the damaged block's error nor the one
  // from the open outside any call.
  const std::string missing = dir.file("missing.tif");
  EXPECT_TRUE(failedWith(readTiff(requestFor(missing)), "ZELVAN:ovlen:fileOpenWithMessage",
                         "TIFFOpen: " + missing + ": No such file or directory."));
}

TEST(RequestErrors, RequestsWithoutAStructOrFilenameAreRefused) {
  TempDir dir;
  TiffImage image;
  fillPattern(image);
  const std::string path = dir.file("one.tif");
  writeTiff(path, image);

  const char* indexOnly[] = {"index"};
  ArrayPtr noFilename(zuCreateStructMatrix_730(1, 1, 1, indexOnly));
  zuSetField_730(noFilename.get(), 0, "index", zuCreateDoubleScalar(1));
  const char* both[] = {"filename", "index"};
  ArrayPtr numericFilename(zuCreateStructMatrix_730(1, 1, 2, both));
  zuSetField_730(numericFilename.get(), 0, "filename", zuCreateDoubleScalar(42));
  zuSetField_730(numericFilename.get(), 0, "index", zuCreateDoubleScalar(1));
  ArrayPtr notAStruct(zuCreateString(path.c_str()));
  // It has both field names but no element, so there is nothing to read a filename from.
  ArrayPtr emptyStruct(zuCreateStructMatrix_730(0, 0, 2, both));
  // A filename of these characters, NULs among them where given: a C string
  // of it would name the file before the first NUL.
  auto naming = [&](const std::string& chars) {
    ArrayPtr request(zuCreateStructMatrix_730(1, 1, 2, both));
    // zuCreateString takes a C string and would stop at the first NUL. The array is therefore made
    // at full length from filler characters and its data overwritten, which relies on one byte per
    // character.
    zuArray* name = zuCreateString(std::string(chars.size(), 'x').c_str());
    std::memcpy(zuGetData(name), chars.data(), chars.size());
    zuSetField_730(request.get(), 0, "filename", name);
    zuSetField_730(request.get(), 0, "index", zuCreateDoubleScalar(1));
    return request;
  };
  // The length 5, one NUL and four letters, is given because the literal taken as a C string would
  // be empty.
  ArrayPtr nulInside = naming(path + std::string("\0junk", 5));
  ArrayPtr nulAtTheEnd = naming(path + std::string(1, '\0'));
  // The same helper with the plain path must succeed, so that the refusals of the two NUL names
  // below can only come from the NUL.
  ASSERT_TRUE(succeeded(hostCall(vopFunction, {naming(path).get()}, quietOptions())));

  struct Case {
    const char* name;
    std::vector<const zuArray*> inputs;
    const char* id;
  };
  // The inputs are borrowed pointers, so the ArrayPtr variables above must outlive the loop. The
  // char array holds the path of a readable file: it is refused for its type, not for its content.
  const Case cases[] = {
      {"no input", {}, "ZELVAN:ovlen:invalidRequest"},
      {"a char array", {notAStruct.get()}, "ZELVAN:ovlen:invalidRequest"},
      {"an empty struct", {emptyStruct.get()}, "ZELVAN:ovlen:invalidRequest"},
      {"no filename", {noFilename.get()}, "ZELVAN:ovlen:invalidFilename"},
      {"numeric filename", {numericFilename.get()}, "ZELVAN:ovlen:invalidFilename"},
      {"a NUL inside the filename", {nulInside.get()}, "ZELVAN:ovlen:invalidFilename"},
      {"a NUL ending the filename", {nulAtTheEnd.get()}, "ZELVAN:ovlen:invalidFilename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t fds = openFdCount();
    HostCallResult result = hostCall(vopFunction, c.inputs, quietOptions());
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, c.id);
    EXPECT_EQ(openFdCount(), fds);
  }
}

// "threads" goes into the request only when it is set, as the number given;
// no value of it changes what a read gives, of the whole image or a region.
TEST(RequestFields, ThreadsOnlyWhenSetAndTheSameResultForAnyValue) {
  TempDir dir;
  TiffImage image;
  // Thirty rows in strips of 4 make 8 strips, the last with 2 rows, so there are several blocks to
  // share among threads and fewer than the largest thread count tried.
  image.width = 40;
  image.height = 30;
  image.samplesPerPixel = 3;
  image.rowsPerStrip = 4;
  fillPattern(image);
  const std::string path = dir.file("rgb.tif");
  writeTiff(path, image);

  ReadRequest request = requestFor(path);
  EXPECT_EQ(zuGetField_730(buildRequest(request).get(), 0, "threads"), nullptr);
  // The region takes rows 1, 4, 7 and so on up to 28, ten rows spread over the strips.
  const std::optional<RegionAxis> kRows[] = {std::nullopt, RegionAxis{1, 3, INFINITY}};
  for (const std::optional<RegionAxis>& rows : kRows) {
    SCOPED_TRACE(rows ? "every third row" : "whole image");
    request.rows = rows;
    // The inner loop leaves the last thread count in the request, so it is cleared before the read
    // that the others are compared with.
    request.threads.reset();
    HostCallResult alone = readTiff(request);
    ASSERT_TRUE(succeeded(alone));
    for (double threads : {1.0, 0.0, 3.0, 64.0}) {
      SCOPED_TRACE(threads);
      request.threads = threads;
      ArrayPtr built = buildRequest(request);
      const zuArray* field = zuGetField_730(built.get(), 0, "threads");
      ASSERT_TRUE(zuIsNumeric(field));
      EXPECT_EQ(zuGetScalar(field), threads);
      HostCallResult result = readTiff(request);
      ASSERT_TRUE(succeeded(result));
      for (int slot = 0; slot < 2; ++slot) {  // the image and the colormap
        EXPECT_TRUE(sameImage(hostImageOf(result.results[slot].get()),
                              hostImageOf(alone.results[slot].get())));
      }
      EXPECT_EQ(zuGetScalar(zuGetField_730(result.results[2].get(), 0, "Photo")),
                zuGetScalar(zuGetField_730(alone.results[2].get(), 0, "Photo")));
    }
  }
}

// Three directories of different sizes, so the result shows which was read,
// the first with one SubIFD.
class DirectorySelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes are 3 by 2, 5 by 4 and 7 by 6, width first, which outcome() gives as "2x3", "4x5"
    // and "6x7" with the rows first. The SubIFD reads as "9x1", unlike any of them.
    std::vector<TiffImage> dirs(3);
    for (uint32_t i = 0; i < 3; ++i) {
      dirs[i].width = 3 + 2 * i;
      dirs[i].height = 2 + 2 * i;
      fillPattern(dirs[i], i);
    }
    TiffImage sub;
    sub.width = 1;
    sub.height = 9;
    fillPattern(sub, 7);
    dirs[0].subImages = {sub};
    path_ = dir_.file("three.tif");
    writeTiff(path_, dirs);
    // The offsets are read back from the finished file, since they depend on how it was written.
    // The tests index these vectors, so a wrong count must end the setup here.
    offsets_ = directoryOffsets(path_);
    ASSERT_EQ(offsets_.size(), 3u);
    subOffsets_ = subIfdOffsets(path_, 0);
    ASSERT_EQ(subOffsets_.size(), 1u);
  }

  // Rows and columns of the image read, or the error.
  static std::string outcome(const HostCallResult& result) {
    if (!result.ok) return result.error.id;
    const zuArray* image = result.results[0].get();
    return std::to_string(image->dims[0]) + "x" + std::to_string(image->dims[1]);
  }

  TempDir dir_;
  std::string path_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> subOffsets_;
};

TEST_F(DirectorySelection, ByIndex) {
  struct Case {
    double index;
    const char* outcome;
  };
  // The fraction is dropped toward zero before the checks: 2.9 picks directory 2, while 0.7 and
  // -0.5 become 0 and get the one-based error. Other values outside 1 to 65536, NaN and the
  // infinities included, are out of range. 4 and 65536 pass that check and fail only because the
  // file has three directories.
  const Case cases[] = {
      {1, "2x3"},
      {2.9, "4x5"},
      {3, "6x7"},
      {0, "ZELVAN:ovlen:dirIndicesOneBased"},
      {0.7, "ZELVAN:ovlen:dirIndicesOneBased"},
      {-0.5, "ZELVAN:ovlen:dirIndicesOneBased"},
      {-1, "ZELVAN:ovlen:indexNotInRange"},
      {65537, "ZELVAN:ovlen:indexNotInRange"},
      {NAN, "ZELVAN:ovlen:indexNotInRange"},
      {INFINITY, "ZELVAN:ovlen:indexNotInRange"},
      {-INFINITY, "ZELVAN:ovlen:indexNotInRange"},
      {4, "ZELVAN:ovlen:invalidDirIndex"},
      {65536, "ZELVAN:ovlen:invalidDirIndex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    const size_t fds = openFdCount();
    EXPECT_EQ(outcome(readTiff(requestFor(path_, c.index))), c.outcome);
    EXPECT_EQ(openFdCount(), fds);
  }
}

TEST_F(DirectorySelection, ErrorTexts) {
  struct Case {
    std::optional<double> index;
    std::optional<double> offset;
    const char* id;
    const char* text;
  };
  // Offset -1 becomes 0xFFFFFFFF in a classic TIFF, far past the end, so even the entry count
  // cannot be read. At offset 3 a count is read but the entries it calls for are not there. NaN
  // gets no libtiff text, so the message ends after its first part.
  const Case cases[] = {
      {0,
       {},
       "ZELVAN:ovlen:dirIndicesOneBased",
       "The first image directory is chosen with index 1, not 0."},
      {70000,
       {},
       "ZELVAN:ovlen:indexNotInRange",
       "The directory index must be between 1 and 65536."},
      {9, {}, "ZELVAN:ovlen:invalidDirIndex", "Invalid TIFF image index specified."},
      {{},
       -1,
       "ZELVAN:ovlen:invalidOffset",
       "Invalid TIFF image offset specified: TIFFFetchDirectory: FILE: Can not read TIFF "
       "directory count."},
      {{}, NAN, "ZELVAN:ovlen:invalidOffset", "Invalid TIFF image offset specified."},
      {{},
       3,
       "ZELVAN:ovlen:invalidOffset",
       "Invalid TIFF image offset specified: TIFFFetchDirectory: FILE: Can not read TIFF "
       "directory."},
      {{},
       {},
       "ZELVAN:ovlen:noImageSpecified",
       "Input struct must have either index field or offset field."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The request is filled by hand so that index and offset can each be left out, or both.
    ReadRequest request;
    request.filename = path_;
    request.index = c.index;
    request.offset = c.offset;
    // libtiff names the file where it reads the directory with the handle's
    // own reads.
    std::string text = c.text;
    // FILE stands for the fixture's path, known only at run time; texts without it stay as they
    // are.
    if (const size_t at = text.find("FILE"); at != std::string::npos) text.replace(at, 4, path_);
    CleanFailure clean;
    EXPECT_TRUE(clean.check(readTiff(request), c.id, text));
  }
}

TEST_F(DirectorySelection, ByOffsetEvenWithABadIndex) {
  struct Case {
    double offset;
    std::optional<double> index;
    const char* outcome;
  };
  // An offset wins over the index, even over 0 or 99999, which would fail alone. Its fraction is
  // dropped, and it can reach a SubIFD, which no index does here. Adding or subtracting
  // 4294967296, which is 2 to the 32nd, leaves the low 32 bits as they were, so the same directory
  // is read.
  const Case cases[] = {
      {double(offsets_[2]), {}, "6x7"},
      {double(offsets_[1]) + 0.9, {}, "4x5"},
      {double(offsets_[0]), 0, "2x3"},
      {double(offsets_[2]), 99999, "6x7"},
      {double(subOffsets_[0]), {}, "9x1"},
      // A classic TIFF takes the low 32 bits of the offset.
      {double(offsets_[1]) + 4294967296.0, {}, "4x5"},
      {double(offsets_[1]) - 4294967296.0, {}, "4x5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    ReadRequest request;
    request.filename = path_;
    request.offset = c.offset;
    request.index = c.index;
    EXPECT_EQ(outcome(readTiff(request)), c.outcome);
  }
}

// A BigTIFF's offsets are 64 bits wide: one of 4 GiB or more is taken whole
// (and here lies past the end of the file), not cut to its low 32 bits.
TEST_F(DirectorySelection, BigTiffOffsetsAreNotCut) {
  std::vector<TiffImage> dirs(2);
  // Only the widths are set and differ, so the one-row images read as "1x3" and "1x5".
  dirs[0].width = 3;
  dirs[1].width = 5;
  for (TiffImage& d : dirs) fillPattern(d);
  const std::string path = dir_.file("big.tif");
  writeTiff(path, dirs, TiffFormat::bigTiff);
  const std::vector<uint64_t> offsets = directoryOffsets(path);
  ASSERT_EQ(offsets.size(), 2u);
  struct Case {
    std::optional<double> index;
    std::optional<double> offset;
    const char* outcome;
  };
  // The offset raised by 4294967296 would find the second directory if it were cut to 32 bits, as
  // the classic file above shows, so the error proves that all 64 bits are used.
  const Case cases[] = {
      {2, {}, "1x5"},
      {{}, double(offsets[1]), "1x5"},
      {{}, double(offsets[0]) + 0.5, "1x3"},
      {{}, double(offsets[1]) + 4294967296.0, "ZELVAN:ovlen:invalidOffset"},
      {{}, -1, "ZELVAN:ovlen:invalidOffset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    ReadRequest request;
    request.filename = path;
    request.index = c.index;
    request.offset = c.offset;
    const size_t fds = openFdCount();
    EXPECT_EQ(outcome(readTiff(request)), c.outcome);
    EXPECT_EQ(openFdCount(), fds);
  }
}

TEST_F(DirectorySelection, OnlyTheSlotsTheHostProvidesAreFilled) {
  // The arrays that stay alive are the results: the info struct counts
  // twice, with its "Photo" value.
  const size_t kept[] = {0, 1, 2, 4};
  for (int slots : {0, 1, 2, 3}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    HostCallOptions options = quietOptions();
    options.resultCount = slots;
    // Taken anew in each round, after the previous round's results are gone. The check at the end
    // needs this round's result still in scope, or its arrays would no longer be counted.
    const size_t arrays = hostStats().liveArrays;
    HostCallResult result = readTiff(requestFor(path_), options);
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result.results.size(), static_cast<size_t>(slots));
    for (const ArrayPtr& r : result.results) EXPECT_NE(r, nullptr);
    EXPECT_EQ(hostStats().liveArrays, arrays + kept[slots]);
  }
}

}  // namespace
