// A region read equals the same slice of the whole-image read, whatever the
// strides, bounds and strip boundaries; bad regions are refused with the file
// closed.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <tuple>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/temp_dir.h"

namespace {

// As a stop it means "to the last row or column". As an increment it leaves just the start, and as
// a start it is refused, so the tests below use it in all three places.
constexpr double kInf = INFINITY;
constexpr uint32_t kHeight = 29;  // strips of 8 rows: the last one holds 5
// An odd width keeps packed rows from ending on a byte boundary: 31 samples of 1 bit take 3 bytes
// and 7 bits, and 31 of 12 bits take 46 and a half bytes. A reader that miscounts the padding
// would shift every later row.
constexpr uint32_t kWidth = 31;

// The first pair is the request as a caller gives it: doubles, counted from 0, in the order start,
// incr, stop. The second pair is what it must come to once fractions are cut and the stop is held
// to the image, ready for sliceOf.
struct RegionCase {
  const char* name;
  RegionAxis rows;
  RegionAxis cols;
  IndexRange expectRows;  // `last` is the bound the walk may reach
  IndexRange expectCols;
};

// A start and an increment are truncated toward zero, and so is a stop: {2.9, 3.5, 10.99} walks
// rows 2, 5 and 8. A stop of -1 or below means the last row, but -0.5 truncates to 0 and stops at
// row 0. With {7, 8, inf} the walk takes rows 7, 15 and 23, since 31 is past 28, so the ragged
// last strip gives none. Where the increment passes the image, one element is left and the
// expected range is written with an increment of 1.
const RegionCase kRegions[] = {
    {"single_pixel", {5, 1, 5}, {7, 1, 7}, {5, 1, 5}, {7, 1, 7}},
    {"last_pixel", {28, 1, 28}, {30, 1, 30}, {28, 1, 28}, {30, 1, 30}},
    {"first_row", {0, 1, 0}, {0, 1, kInf}, {0, 1, 0}, {0, 1, 30}},
    {"strides", {2, 3, 20}, {1, 4, 29}, {2, 3, 20}, {1, 4, 29}},
    {"stride_past_the_stop", {1, 3, 10}, {1, 3, 9}, {1, 3, 10}, {1, 3, 9}},
    {"one_row_per_strip", {7, 8, kInf}, {0, 2, kInf}, {7, 8, 28}, {0, 2, 30}},
    {"ragged_last_strip", {24, 1, kInf}, {3, 1, kInf}, {24, 1, 28}, {3, 1, 30}},
    {"stop_inf", {3, 2, kInf}, {0, 5, kInf}, {3, 2, 28}, {0, 5, 30}},
    {"stop_minus_inf", {0, 5, -kInf}, {2, 1, -kInf}, {0, 5, 28}, {2, 1, 30}},
    {"stop_minus_one", {4, 3, -1}, {4, 3, -1}, {4, 3, 28}, {4, 3, 30}},
    {"stop_too_large", {10, 1, 1000}, {0, 1, 31}, {10, 1, 28}, {0, 1, 30}},
    {"fractions_truncate", {2.9, 3.5, 10.99}, {0.2, 1.7, 6.5}, {2, 3, 10}, {0, 1, 6}},
    {"negative_fractions_are_zero", {-0.5, 2, -0.5}, {-0.9, 2, 10}, {0, 2, 0}, {0, 2, 10}},
    {"increment_beyond_the_image", {0, 100, kInf}, {6, 1000, kInf}, {0, 1, 0}, {6, 1, 6}},
    // Past 2^32 a value would wrap to a row of the image if its low bits
    // were taken: 2^32 + 3 is no row 3, 2^32 + 1 no increment of 1.
    {"values_past_any_image",
     {3, 4294967297.0, 4294967299.0},
     {2, kInf, 1e300},
     {3, 1, 3},
     {2, 1, 2}},
    {"stops_far_below_zero", {1, 5, -1e300}, {0, 7, -4294967297.0}, {1, 5, 28}, {0, 7, 30}},
};

// One sample layout. The fields are copied one by one into the TiffImage that the test writes, and
// the name becomes part of the test's name.
struct ImageKind {
  const char* name;
  uint16_t bits;
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
  uint16_t sampleFormat;
  uint16_t photometric;
};

// The regions are crossed with samples narrower than a byte, samples that straddle bytes, separate
// planes and the two images stored with 0 as white, because picking columns works differently on
// packed bits than on whole bytes.
const ImageKind kImages[] = {
    {"rgb8_contig", 8, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"rgb8_separate", 8, 3, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB},
    {"bilevel_white", 1, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE},
    {"gray4_white", 4, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE},
    {"int12_separate", 12, 2, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK},
    {"float32", 32, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK},
    {"float64", 64, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK},
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const ImageKind& kind, std::ostream* os) {
  *os << kind.name;
}

// The parameter is the image kind alone. The regions are looped over inside the test, so one file
// and one whole-image read serve them all.
class RegionSlice : public ::testing::TestWithParam<ImageKind> {};

TEST_P(RegionSlice, EqualsTheSliceOfTheWholeImage) {
  const ImageKind kind = GetParam();
  TempDir dir;
  TiffImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.rowsPerStrip = 8;
  image.bitsPerSample = kind.bits;
  image.samplesPerPixel = kind.samplesPerPixel;
  image.planarConfig = kind.planarConfig;
  image.sampleFormat = kind.sampleFormat;
  image.photometric = kind.photometric;
  fillPattern(image, 5);
  const std::string path = dir.file("region.tif");
  writeTiff(path, image);

  // The whole image is read through the module too, and the slices are later cut from this result,
  // not from the pattern that was written.
  HostCallResult whole = readWhole(path);
  ASSERT_TRUE(whole.ok);
  const HostImage wholeImage = hostImageOf(whole.results[0].get());
  // This must hold before any region is compared: a fault shared by the whole read and the region
  // read would otherwise agree with itself and pass. It is an assertion because a wrong reference
  // makes the comparisons below meaningless.
  ASSERT_TRUE(sameImage(wholeImage, expectedImage(image, ReadKind::wholeImage)));

  for (const RegionCase& c : kRegions) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(path);
    request.rows = c.rows;
    request.cols = c.cols;
    HostCallResult part = readTiff(request);
    // A failed read ends the test here, before results[0] is touched.
    ASSERT_TRUE(succeeded(part));
    EXPECT_TRUE(sameImage(hostImageOf(part.results[0].get()),
                          sliceOf(wholeImage, c.expectRows, c.expectCols)));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RegionSlice, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageKind>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique within the suite, so new entries of
                           // kImages have to keep to that.
                           return std::string(info.param.name);
                         });

// A request whose "pixelregion" is whatever array the test gives.
ArrayPtr requestWithRegion(const std::string& path, zuArray* region) {
  const char* names[] = {"filename", "index", "pixelregion"};
  // The fields are set by hand because a ReadRequest holds a region as numbers and cannot express
  // a missing field, text or a wrong array type. The region is handed over to the request's field,
  // and the callers do not free it themselves.
  ArrayPtr request(zuCreateStructMatrix_730(1, 1, 3, names));
  zuSetField_730(request.get(), 0, "filename", zuCreateString(path.c_str()));
  // Directories are counted from 1 here, unlike the rows and columns of a region, which start at
  // 0.
  zuSetField_730(request.get(), 0, "index", zuCreateDoubleScalar(1));
  zuSetField_730(request.get(), 0, "pixelregion", region);
  return request;
}

// The image has 10 rows and 20 columns. The sides differ so that a mix-up of the axes shows: row
// 10 is refused while column 10 would be fine.
class RegionErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    TiffImage image;
    image.width = 20;
    image.height = 10;
    image.bitsPerSample = 8;
    fillPattern(image);
    path_ = dir_.file("small.tif");
    writeTiff(path_, image);
  }

  // For regions that are well formed but hold bad numbers; the malformed ones go through
  // requestWithRegion instead.
  HostCallResult readRegion(RegionAxis rows, RegionAxis cols) {
    ReadRequest request = requestFor(path_);
    request.rows = rows;
    request.cols = cols;
    return readTiff(request);
  }

  TempDir dir_;
  std::string path_;
};

// Rows are checked before columns, so where both starts are bad, as in {12, 25}, the row's error
// is the one reported. The identifiers follow the axis: regionMinTooLarge goes with rows and
// regionMaxTooLarge with columns, although both speak of a start.
TEST_F(RegionErrors, StartsOutsideTheImageAreRefusedRowsFirst) {
  struct Case {
    RegionAxis rows;
    RegionAxis cols;
    const char* id;
    const char* text;
  };
  // Starts below 2^32 are reported counted from 1, so row 10 appears as 11. The start 4294967295
  // must appear as 4294967296, which would wrap to 0 if the 1 were added in 32 bits.
  const Case cases[] = {
      {{10, 1, kInf},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The minimum row in the region (11) exceeds the number of rows in the image (10)."},
      {{0, 1, kInf},
       {20, 1, kInf},
       "ZELVAN:ovlen:regionMaxTooLarge",
       "The minimum column in the region (21) exceeds the number of columns in the image (20)."},
      {{12, 1, kInf},
       {25, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The minimum row in the region (13) exceeds the number of rows in the image (10)."},
      {{4294967295.0, 1, kInf},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The minimum row in the region (4294967296) exceeds the number of rows in the image "
       "(10)."},
      // A start no image holds, negative or past 2^32, is shown as given.
      {{-5, 1, 8},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The first row in the region (-5) is negative; rows are counted from 0."},
      {{0, 1, kInf},
       {-1, 1, kInf},
       "ZELVAN:ovlen:regionMaxTooLarge",
       "The first column in the region (-1) is negative; columns are counted from 0."},
      {{-kInf, 1, kInf},
       {-2.5, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The first row in the region (-inf) is negative; rows are counted from 0."},
      {{0, 1, kInf},
       {-1.25, 1, kInf},
       "ZELVAN:ovlen:regionMaxTooLarge",
       "The first column in the region (-1.25) is negative; columns are counted from 0."},
      {{kInf, 1, kInf},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The first row in the region (inf) is past the last row of the image (10 rows)."},
      {{0, 1, kInf},
       {4294967299.0, 1, kInf},
       "ZELVAN:ovlen:regionMaxTooLarge",
       "The first column in the region (4294967299) is past the last column of the image (20 "
       "columns)."},
      {{1e19, 1, kInf},
       {-1, 1, kInf},
       "ZELVAN:ovlen:regionMinTooLarge",
       "The first row in the region (1e+19) is past the last row of the image (10 rows)."},
  };
  for (const Case& c : cases) {
    // The count is taken afresh for each case, so a descriptor left open by one refusal is pinned
    // to that case.
    const size_t fds = openFdCount();
    HostCallResult result = readRegion(c.rows, c.cols);
    EXPECT_TRUE(failedWith(result, c.id, c.text));
    EXPECT_EQ(openFdCount(), fds);
  }
}

// NaN names no row, column or step, wherever it stands; the first one in
// the order the fields are read is named.
TEST_F(RegionErrors, NaNIsRefusedWhereverItStands) {
  struct Case {
    RegionAxis rows;
    RegionAxis cols;
    const char* text;
  };
  // The third case shows that NaN is looked for before the start is judged: the increment is named
  // although the start of -1 would be refused too. In the fifth, the rows' stop is named ahead of
  // the columns' zero increment, so one axis is read to its end before the other.
  const Case cases[] = {
      {{NAN, 1, 0}, {kInf, 1, 0}, "The \"start\" value of the region's rows is NaN."},
      {{0, 1, 0}, {NAN, NAN, NAN}, "The \"start\" value of the region's columns is NaN."},
      {{-1, NAN, 0}, {0, 1, 0}, "The \"incr\" value of the region's rows is NaN."},
      {{0, 1, 0}, {0, NAN, 0}, "The \"incr\" value of the region's columns is NaN."},
      {{0, 1, NAN}, {0, 0, NAN}, "The \"stop\" value of the region's rows is NaN."},
      {{0, 1, 1}, {0, 1, NAN}, "The \"stop\" value of the region's columns is NaN."},
  };
  for (const Case& c : cases) {
    const size_t fds = openFdCount();
    EXPECT_TRUE(failedWith(readRegion(c.rows, c.cols), "ZELVAN:ovlen:regionValueNaN", c.text));
    EXPECT_EQ(openFdCount(), fds);
  }
}

TEST_F(RegionErrors, IncrementsBelowOneAndStopsBeforeStartsAreRefused) {
  struct Case {
    RegionAxis rows;
    RegionAxis cols;
    const char* id;
    const char* text;
  };
  // The increment is judged after truncation: 0.5 and -0.5 both become 0 and get the zero error,
  // while -2 gets the negative one. Stops and starts are reported counted from 1, so {5, 1, 4}
  // gives last row 5 and first row 6. A stop of 0 is a real bound, not a request for the rest of
  // the image, so {3, 1, 0} is refused.
  const Case cases[] = {
      {{0, 0, kInf},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionIncrementZero",
       "The increment of the region's rows must be at least 1."},
      {{0, 1, kInf},
       {0, 0.5, kInf},
       "ZELVAN:ovlen:regionIncrementZero",
       "The increment of the region's columns must be at least 1."},
      {{0, -0.5, kInf},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionIncrementZero",
       "The increment of the region's rows must be at least 1."},
      {{0, -2, kInf},
       {0, 0, kInf},
       "ZELVAN:ovlen:regionIncrementNegative",
       "The increment of the region's rows (-2) is negative; it must be at least 1."},
      {{0, 1, kInf},
       {0, -kInf, kInf},
       "ZELVAN:ovlen:regionIncrementNegative",
       "The increment of the region's columns (-inf) is negative; it must be at least 1."},
      {{5, 1, 4},
       {0, 1, kInf},
       "ZELVAN:ovlen:regionStopBeforeStart",
       "The last row in the region (5) comes before its first row (6)."},
      {{0, 1, kInf},
       {3, 1, 0},
       "ZELVAN:ovlen:regionStopBeforeStart",
       "The last column in the region (1) comes before its first column (4)."},
  };
  for (const Case& c : cases) {
    const size_t fds = openFdCount();
    EXPECT_TRUE(failedWith(readRegion(c.rows, c.cols), c.id, c.text));
    EXPECT_EQ(openFdCount(), fds);
  }
}

TEST_F(RegionErrors, MalformedRegionArraysAreRefused) {
  const char* axisNames[] = {"start", "incr", "stop"};
  const char* twoNames[] = {"start", "incr"};
  std::vector<std::pair<const char*, zuArray*>> regions;
  regions.emplace_back("a double, not a struct", zuCreateDoubleScalar(3));
  regions.emplace_back("a 1x1 struct: no columns element",
                       zuCreateStructMatrix_730(1, 1, 3, axisNames));
  // A region is a 1x2 struct array, rows first and columns second. This one has both elements and
  // valid numbers, which leaves the absent field as the sole reason for refusal.
  zuArray* noStop = zuCreateStructMatrix_730(1, 2, 2, twoNames);
  for (size_t e = 0; e < 2; ++e) {
    zuSetField_730(noStop, e, "start", zuCreateDoubleScalar(0));
    zuSetField_730(noStop, e, "incr", zuCreateDoubleScalar(1));
  }
  regions.emplace_back("no stop field", noStop);
  for (auto& [what, region] : regions) {
    SCOPED_TRACE(what);
    ArrayPtr request = requestWithRegion(path_, region);
    const size_t fds = openFdCount();
    HostCallResult result = hostCall(vopFunction, {request.get()}, quietOptions());
    // The error is meaningful only for a failed call, so this is asserted first. The three shapes
    // share one identifier, and the trace tells which of them failed.
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, "ZELVAN:ovlen:invalidPixelRegion");
    EXPECT_EQ(openFdCount(), fds);
  }
}

TEST_F(RegionErrors, EmptyRegionMeansTheWholeImage) {
  // A 0x0 double array is no struct either, yet it is accepted where the scalar 3 above is
  // refused: emptiness has to be tested before the type.
  ArrayPtr request = requestWithRegion(path_, zuCreateDoubleMatrix_730(0, 0, zuReal));
  HostCallResult result = hostCall(vopFunction, {request.get()}, quietOptions());
  ASSERT_TRUE(succeeded(result));
  EXPECT_EQ(result.results[0]->dims, (std::vector<size_t>{10, 20}));
}

TEST_F(RegionErrors, NonNumericRegionValueEndsTheCallWithTheFileClosed) {
  const char* names[] = {"start", "incr", "stop"};
  zuArray* region = zuCreateStructMatrix_730(1, 2, 3, names);
  for (size_t e = 0; e < 2; ++e) {
    // Both elements carry the text, while the other two fields are valid numbers, so the start is
    // what ends the call.
    zuSetField_730(region, e, "start", zuCreateString("zero"));
    zuSetField_730(region, e, "incr", zuCreateDoubleScalar(1));
    zuSetField_730(region, e, "stop", zuCreateDoubleScalar(1));
  }
  ArrayPtr request = requestWithRegion(path_, region);
  const size_t fds = openFdCount();
  HostCallResult result = hostCall(vopFunction, {request.get()}, quietOptions());
  // Whether the host refuses the value or the module does first, the call
  // ends with an error and the file is closed.
  ASSERT_FALSE(result.ok);
  const std::string& id = result.error.id;
  // rfind with position 0 can match only at the beginning, which makes it a prefix test.
  EXPECT_TRUE(id.rfind("host:", 0) == 0 || id == "ZELVAN:ovlen:nonNumericField") << id;
  EXPECT_EQ(openFdCount(), fds);
}

// The region is parsed before the image is validated, so its error wins.
TEST(RegionOrder, RegionErrorComesBeforeTheDepthError) {
  TempDir dir;
  const std::string path = dir.file("deep.tif");
  // Four columns by two rows at 6 bytes a sample fill exactly the 48 bytes given, so the depth is
  // the file's only obstacle.
  writeRawTiff(path, {basicIfd(4, 2, 48, std::vector<uint8_t>(48, 0))});
  ReadRequest request = requestFor(path);
  // Row 2 is the first one past a two-row image and is reported as 3. The columns keep their
  // default.
  request.rows = RegionAxis{2, 1, kInf};
  EXPECT_TRUE(
      failedWith(readTiff(request), "ZELVAN:ovlen:regionMinTooLarge",
                 "The minimum row in the region (3) exceeds the number of rows in the image (2)."));
  // The same file without a region fails on its depth. This proves that the request above had two
  // errors to choose from, and so that the order was really tested.
  EXPECT_TRUE(failedWith(readTiff(requestFor(path)), "ZELVAN:ovlen:unsupportedBitDepth",
                         "Unsupported bit-depth (48)."));
}

}  // namespace
