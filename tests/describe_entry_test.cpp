// The description entry point tells what a read of the same request returns:
// shape, class, layout. Checked against real reads of a table of images.
#include "gateway/describe_entry.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "support/fd_count.h"
#include "support/fixture_writer.h"
#include "support/module_call.h"
#include "support/strip_read_log.h"
#include "support/temp_dir.h"

namespace {

// Builds the request as an array, calls the describe entry with it and returns the outcome
// unasserted, so a caller can check a refusal as well as a success. The array stays owned by input
// until the call is over, because hostCall gets a bare pointer. Slot 0 of the results is the
// struct of fields and slot 1 the colormap, so a caller that asks for one slot gets no colormap.
// Warnings go to an empty sink and play no part in any check.
HostCallResult describe(const ReadRequest& request, int slots = 2) {
  ArrayPtr input = buildRequest(request);
  HostCallOptions options;
  options.resultCount = slots;
  options.warningSink = [](const HostMessage&) {};
  return hostCall(ovlenDescribeFunction, {input.get()}, options);
}

// Reads the scalar of a field in element 0 of the struct. The double lets a field hold NaN, which
// is how "directories" says that it was not counted.
double number(const zuArray* s, const char* name) {
  return zuGetScalar(zuGetField_730(s, 0, name));
}

// The string takes its length from the element count, so the data needs no terminating zero. This
// holds for fields whose elements are one byte wide.
std::string text(const zuArray* s, const char* name) {
  const zuArray* a = zuGetField_730(s, 0, name);
  return std::string(static_cast<const char*>(zuGetData(a)), zuGetNumberOfElements(a));
}

// AgreesWithWholeAndRegionReads uses this type. Other tests declare a local Case with other
// fields, which hides this one inside their bodies.
struct Case {
  const char* name;
  std::string file;  // a corpus file, or empty for the fixture below
  TiffImage image;
};

// Makes an image that fits neither strips nor tiles evenly: 21 rows at 4 per strip are 6 strips
// with 1 row in the last, and 37 by 21 at a tile size of 16 are 3 by 2 tiles, cut off at the right
// and the bottom. A tile of 0 means strips. Three or more samples make the image RGB (2), fewer
// MinIsBlack (1). Callers that want another photometric or planar layout set it on the result,
// after the samples are filled.
TiffImage fixture(uint16_t bits, uint16_t spp, uint16_t format, uint32_t tile) {
  TiffImage im;
  im.width = 37;
  im.height = 21;
  im.bitsPerSample = bits;
  im.samplesPerPixel = spp;
  im.sampleFormat = format;
  im.photometric = spp >= 3 ? 2 : 1;
  im.rowsPerStrip = 4;
  im.tileWidth = im.tileLength = tile;
  fillPattern(im);
  return im;
}

// A case's corpus file, or its fixture written into dir.
std::string fileOf(const TempDir& dir, const char* name, const std::string& file,
                   const TiffImage& image) {
  // A corpus file is used where it lies. A fixture is named after its case, so two cases of one
  // test with the same name would write to the same path.
  if (!file.empty()) return file;
  const std::string path = dir.file(std::string(name) + ".tif");
  writeTiff(path, image);
  return path;
}

}  // namespace

// A strip that does not decode makes the whole-image reader of several 8- or
// 16-bit samples give up, and the general reader takes over as if it had
// never been tried: the read has the region class, and the rows of the intact
// strips what a region read gives. The description still reports the class
// of an intact file's whole-image read.
TEST(DescribeEntry, WholeReadOfADamagedStripIsTheGeneralReadersResult) {
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t bits, samples, format, planar, photometric;
  };
  // Each row has several samples of 8 or 16 bits, so that an intact file would go to the
  // whole-image reader. The rows differ in what sets the two readers apart: the sample format, the
  // planes or the photometric.
  const Case cases[] = {
      {"rgb8_float_format", 8, 3, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB},
      {"two_sample16_float_separate", 16, 2, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_SEPARATE,
       PHOTOMETRIC_MINISBLACK},
      {"two_sample8_miniswhite", 8, 2, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG,
       PHOTOMETRIC_MINISWHITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage image = fixture(c.bits, c.samples, c.format, 0);
    image.planarConfig = c.planar;
    image.photometric = c.photometric;
    // Compression matters here: a damaged LZW strip can fail to decode, while damaged raw samples
    // would just be read as other values.
    image.compression = COMPRESSION_LZW;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, image);
    // Rows 8 to 11 (of the last plane when the planes are separate).
    const uint32_t strips = (image.height + 3) / 4;
    // Strip 2 of a plane holds rows 8 to 11, at 4 rows per strip. Separate planes store their
    // strips one plane after another, so with 2 samples and 6 strips per plane the index is (2 -
    // 1) * 6 + 2 = 8. With contiguous samples it is 2.
    corruptStrip(path, (c.planar == PLANARCONFIG_SEPARATE ? c.samples - 1 : 0) * strips + 2);

    HostCallResult d = describe(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    ReadRequest zeros = requestFor(path);
    // The read is expected to succeed in spite of the damaged strip, so that its class and its
    // intact rows can be compared.
    zeros.damaged = "zero";
    HostCallResult whole = readTiff(zeros);
    ASSERT_TRUE(succeeded(whole));
    const HostImage got = hostImageOf(whole.results[0].get());
    // Two expectations come from the same source image: the whole-image one gives the class that
    // an intact file would have, the region one below gives the values that the general reader
    // must deliver.
    const HostImage intact = expectedImage(image, ReadKind::wholeImage);
    EXPECT_EQ(text(d.results[0].get(), "wholeImageClass"), zuClassName(intact.classId));
    EXPECT_EQ(text(d.results[0].get(), "class"), zuClassName(got.classId));
    const HostImage expected = expectedImage(image, ReadKind::region);
    // The last index of a range is inclusive, hence width - 1.
    const IndexRange cols{0, 1, image.width - 1};
    // Rows 0 to 7 and 12 to 20 lie around the damaged strip. Rows 8 to 11 are left out, since
    // their content depends on how damage is filled in.
    for (IndexRange rows : {IndexRange{0, 1, 7}, IndexRange{12, 1, image.height - 1}}) {
      EXPECT_TRUE(sameImage(sliceOf(got, rows, cols), sliceOf(expected, rows, cols)));
    }
  }
}

TEST(DescribeEntry, AgreesWithWholeAndRegionReads) {
  TempDir dir;
  const Case cases[] = {
      {"gray8", "", fixture(8, 1, 1, 0)},
      {"rgb8_float_format", "", fixture(8, 3, 3, 0)},
      {"two_sample16_signed", "", fixture(16, 2, 2, 0)},
      {"tiled12", "", fixture(12, 1, 1, 16)},
      {"tiled_float", "", fixture(32, 3, 3, 16)},
      {"bits1", "", fixture(1, 1, 1, 0)},
      {"jpeg_tiles", OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff", {}},
      {"ojpeg", OVLEN_CORPUS_DIR "/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff", {}},
      {"palette", OVLEN_CORPUS_DIR "/libtiff/palette-1c-8b.tiff", {}},
      {"cmyk_jpeg", OVLEN_CORPUS_DIR "/pillow/tiff_strip_cmyk_jpeg.tif", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fileOf(dir, c.name, c.file, c.image);
    // The count is taken just before the call and compared right after it, before any read, so a
    // descriptor left open by the describe entry shows up here.
    const size_t fds = openFdCount();
    HostCallResult d = describe(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(openFdCount(), fds);
    const zuArray* info = d.results[0].get();

    HostCallResult whole = readWhole(path);
    ASSERT_TRUE(succeeded(whole));
    ReadRequest strided = requestFor(path);
    // Taking every second row keeps the request off the whole-image path, so its result has the
    // class that "class" describes. The plain read gives the one for "wholeImageClass".
    strided.rows = RegionAxis{0, 2, INFINITY};
    HostCallResult region = readTiff(strided);
    ASSERT_TRUE(succeeded(region));

    const zuArray* image = whole.results[0].get();
    const size_t* dims = image->get_dimensions();
    EXPECT_EQ(number(info, "rows"), dims[0]);
    EXPECT_EQ(number(info, "cols"), dims[1]);
    // A result of one plane can have two dimensions, and then dims[2] must not be read.
    const size_t planes = zuGetNumberOfDimensions_730(image) > 2 ? dims[2] : 1;
    EXPECT_EQ(number(info, "planes"), planes);
    EXPECT_EQ(text(info, "wholeImageClass"), zuClassName(zuGetClassID(image)));
    EXPECT_EQ(text(info, "class"), zuClassName(zuGetClassID(region.results[0].get())));
    EXPECT_EQ(number(info, "photometric"), number(whole.results[2].get(), "Photo"));
    const zuArray* colormap = d.results[1].get();
    // The second result of both calls is the colormap. The bytes alone are compared here, not the
    // class or the dimensions.
    EXPECT_EQ(hostImageOf(colormap).bytes, hostImageOf(whole.results[1].get()).bytes);
  }
}

TEST(DescribeEntry, ReportsLayoutAndRefusesWhatAReadRefuses) {
  TempDir dir;
  const std::string tiled = dir.file("tiled.tif");
  // The first directory is tiled with 8 bits, the second stripped with 16, so the layout fields
  // show which of the two was described.
  writeTiff(tiled, {fixture(8, 1, 1, 16), fixture(16, 1, 1, 0)});
  HostCallResult d = describe(requestFor(tiled));
  ASSERT_TRUE(succeeded(d));
  EXPECT_EQ(number(d.results[0].get(), "tileWidth"), 16);
  EXPECT_EQ(number(d.results[0].get(), "tileLength"), 16);
  // A tiled image reports 0 here, although the fixture sets rowsPerStrip to 4 for tiles too.
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 0);
  EXPECT_EQ(number(d.results[0].get(), "directories"), 2);
  ReadRequest second = requestFor(tiled);
  // Directories are chosen from 1, so 2 is the stripped image. The count of directories below
  // stays 2, as it belongs to the file and not to the chosen image.
  second.index = 2;
  d = describe(second, 1);
  ASSERT_TRUE(succeeded(d));
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 4);
  EXPECT_FALSE(zuGetLogicals(zuGetField_730(d.results[0].get(), 0, "tiled"))[0]);
  EXPECT_EQ(number(d.results[0].get(), "directories"), 2);
  // Without counting, "directories" becomes NaN rather than 0 or 1, and the other fields are still
  // filled in.
  second.countDirectories = false;
  d = describe(second, 1);
  ASSERT_TRUE(succeeded(d));
  EXPECT_TRUE(std::isnan(number(d.results[0].get(), "directories")));
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 4);

  const std::string deep = dir.file("deep.tif");
  TiffImage unsupported = fixture(8, 1, 1, 0);
  unsupported.bitsPerSample = 48;
  // The pattern was made for 8 bits, so the samples are replaced by zeros, one per pixel: 37 * 21
  // = 777.
  unsupported.samples.assign(size_t(unsupported.width) * unsupported.height, 0);
  writeTiff(deep, unsupported);
  const size_t fds = openFdCount();
  EXPECT_TRUE(failedWith(describe(requestFor(deep)), "ZELVAN:ovlen:unsupportedBitDepth",
                         "Unsupported bit-depth (48)."));
  EXPECT_EQ(openFdCount(), fds);
  ReadRequest bad = requestFor(tiled);
  bad.index = 0;
  EXPECT_TRUE(failedWith(describe(bad), "ZELVAN:ovlen:dirIndicesOneBased",
                         "The first image directory is chosen with index 1, not 0."));
}

namespace {

// Element `element` of the "region" struct: start, incr and stop.
IndexRange regionAxis(const zuArray* info, size_t element) {
  const zuArray* region = zuGetField_730(info, 0, "region");
  // The cast to an unsigned integer needs finite values that are not negative. The description
  // meets this because it reports resolved ranges: a stop asked for as infinity comes back as the
  // last index, such as 20 for 21 rows.
  auto value = [&](const char* name) {
    return static_cast<uint32_t>(zuGetScalar(zuGetField_730(region, element, name)));
  };
  return IndexRange{value("start"), value("incr"), value("stop")};
}

bool sameRange(IndexRange a, IndexRange b) {
  return a.start == b.start && a.incr == b.incr && a.last == b.last;
}

// Start 0, step 1 and an infinite stop cover the whole axis. Such a region still takes a
// whole-image route, as NamesTheReaderOfTheRequest expects.
const RegionAxis kAll{0, 1, INFINITY};
// A step of 2 is the simplest way to force a region reader while row 0 stays the first row of the
// result.
const RegionAxis kEveryOther{0, 2, INFINITY};

}  // namespace

// The description resolves a region as the read of the same request does:
// fractions cut, stops clamped, counts those of the read's result.
TEST(DescribeEntry, ResolvesTheRegionAsAReadDoes) {
  TempDir dir;
  const std::string path = dir.file("region.tif");
  writeTiff(path, fixture(8, 3, 1, 0));  // 21 rows, 37 columns
  struct Case {
    const char* name;
    std::optional<RegionAxis> rows, cols;
    IndexRange rowRange, colRange;
    size_t outRows, outCols;
  };
  // The count is (last - start) / incr + 1 in whole numbers. "fractions" cuts 2.9 to 2 and gives
  // rows 2, 5, ... 20, which are 7. In "stops past the end" the start -0.5 is cut to 0, 1e9 is
  // clamped to 20, and the stop -1 means the end: (36 - 4) / 5 + 1 = 7 columns. A stop of
  // -INFINITY means the end too. "stop off the stride" takes rows 1, 5, 9, 13 and 17, yet the
  // reported stop stays 18.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, {0, 1, 20}, {0, 1, 36}, 21, 37},
      {"fractions",
       RegionAxis{2.9, 3, INFINITY},
       RegionAxis{0, 1, 10.99},
       {2, 3, 20},
       {0, 1, 10},
       7,
       11},
      {"stops past the end",
       RegionAxis{-0.5, 2, 1e9},
       RegionAxis{4, 5, -1},
       {0, 2, 20},
       {4, 5, 36},
       11,
       7},
      {"last row and column",
       RegionAxis{20, 1, 20},
       RegionAxis{36, 7, -INFINITY},
       {20, 1, 20},
       {36, 7, 36},
       1,
       1},
      {"stop off the stride", RegionAxis{1, 4, 18}, std::nullopt, {1, 4, 18}, {0, 1, 36}, 5, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(path);
    request.rows = c.rows;
    request.cols = c.cols;
    HostCallResult d = describe(request);
    ASSERT_TRUE(succeeded(d));
    const zuArray* info = d.results[0].get();
    EXPECT_TRUE(sameRange(regionAxis(info, 0), c.rowRange));
    EXPECT_TRUE(sameRange(regionAxis(info, 1), c.colRange));
    EXPECT_EQ(number(info, "outRows"), c.outRows);
    EXPECT_EQ(number(info, "outCols"), c.outCols);
    // The same request goes to the read, so the expected counts are tested against a real result
    // and not just against the description.
    HostCallResult read = readTiff(request);
    ASSERT_TRUE(succeeded(read));
    const size_t* dims = read.results[0]->get_dimensions();
    EXPECT_EQ(dims[0], c.outRows);
    EXPECT_EQ(dims[1], c.outCols);
  }
}

// The route names the reader. A stripped image read by a whole-image path
// decodes its scanlines, never a strip, so for strips the read shows which
// kind of reader it took.
TEST(DescribeEntry, NamesTheReaderOfTheRequest) {
  TempDir dir;
  // The image is taken by value, so the changes go to the copy that is returned.
  auto with = [](TiffImage image, uint16_t planar, uint16_t photometric) {
    image.planarConfig = planar;
    image.photometric = photometric;
    return image;
  };
  struct Case {
    const char* name;
    std::string file;
    TiffImage image;
    RegionAxis rows;
    const char* route;
  };
  // Pairs of rows differ in one property to show what moves the route. A 32-bit float image goes
  // from the whole-image route to the general one when it is MinIsWhite, and so does a 32-bit
  // image whose format is unsigned. A stride of 2 does the same to gray8, two_planes16 and tiled8.
  // In the calls of with, planar 1 is contiguous and 2 separate, and photometric 1 is MinIsBlack.
  const Case cases[] = {
      {"gray8", "", fixture(8, 1, 1, 0), kAll, "wholeStrippedSingle"},
      {"gray8_strided", "", fixture(8, 1, 1, 0), kEveryOther, "strippedContig"},
      {"bits1", "", fixture(1, 1, 1, 0), kAll, "wholeStrippedSingle"},
      {"float32", "", fixture(32, 1, 3, 0), kAll, "wholeStrippedSingle"},
      {"float32_miniswhite", "", with(fixture(32, 1, 3, 0), 1, PHOTOMETRIC_MINISWHITE), kAll,
       "strippedContig"},
      {"uint32", "", fixture(32, 1, 1, 0), kAll, "strippedContig"},
      {"rgb8", "", fixture(8, 3, 1, 0), kAll, "wholeStrippedMulti"},
      {"rgb12", "", fixture(12, 3, 1, 0), kAll, "strippedContig"},
      {"two_planes16", "", with(fixture(16, 2, 1, 0), 2, 1), kAll, "wholeStrippedMulti"},
      {"two_planes16_strided", "", with(fixture(16, 2, 1, 0), 2, 1), kEveryOther,
       "strippedSeparate"},
      {"gray64", "", fixture(64, 1, 1, 0), kAll, "strippedContig"},
      {"tiled8", "", fixture(8, 1, 1, 16), kAll, "wholeTiledContig"},
      {"tiled8_strided", "", fixture(8, 1, 1, 16), kEveryOther, "tiledContig"},
      {"tiled12", "", fixture(12, 1, 1, 16), kAll, "tiledContig"},
      {"tiled_planes", "", with(fixture(8, 2, 1, 16), 2, 1), kAll, "tiledSeparate"},
      {"jpeg_tiles", OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff", {}, kAll, "rgbaTiled"},
      {"ojpeg_strips",
       OVLEN_CORPUS_DIR "/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff",
       {},
       kAll,
       "rgbaStripped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fileOf(dir, c.name, c.file, c.image);
    ReadRequest request = requestFor(path);
    request.rows = c.rows;
    HostCallResult d = describe(request);
    ASSERT_TRUE(succeeded(d));
    const std::string route = text(d.results[0].get(), "route");
    EXPECT_EQ(route, c.route);
    // Corpus files and tiled images stop here, with their route name checked. The strip log can
    // tell the readers apart for stripped fixtures.
    if (!c.file.empty() || c.image.tileWidth != 0) continue;
    // Created after the describe call and right before the read, so that it covers the read alone.
    StripReadLog log;
    ASSERT_TRUE(succeeded(readTiff(request)));
    // rfind with position 0 tests for a prefix. "wholeStrippedSingle" must leave the log empty,
    // and "strippedContig" must not.
    EXPECT_EQ(log.strips().empty(), route.rfind("whole", 0) == 0);
  }
}

// A region the read refuses is refused by the description with the same
// error, before validation, as a read makes them.
TEST(DescribeEntry, RefusesTheRegionsAReadRefuses) {
  TempDir dir;
  const std::string path = dir.file("refused.tif");
  writeTiff(path, fixture(8, 1, 1, 0));
  const std::string deep = dir.file("deep.tif");
  TiffImage unsupported = fixture(8, 1, 1, 0);
  unsupported.bitsPerSample = 48;
  unsupported.samples.assign(size_t(unsupported.width) * unsupported.height, 0);
  writeTiff(deep, unsupported);
  struct Case {
    const char* name;
    const std::string& file;
    RegionAxis rows, cols;
    const char* id;
  };
  // Row 21 is one past the last row, 20. A negative start is refused under the regionMaxTooLarge
  // id. The last case has two faults, a bad row start and a depth of 48 bits, and expects the
  // region's error, which fixes the order of the two checks.
  const Case cases[] = {
      {"row start", path, {21, 1, INFINITY}, kAll, "ZELVAN:ovlen:regionMinTooLarge"},
      {"column start", path, kAll, {-1, 1, INFINITY}, "ZELVAN:ovlen:regionMaxTooLarge"},
      {"increment", path, {0, 0, INFINITY}, kAll, "ZELVAN:ovlen:regionIncrementZero"},
      {"stop before start", path, kAll, {9, 1, 2}, "ZELVAN:ovlen:regionStopBeforeStart"},
      {"before the depth", deep, {21, 1, INFINITY}, kAll, "ZELVAN:ovlen:regionMinTooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = requestFor(c.file);
    request.rows = c.rows;
    request.cols = c.cols;
    // The read runs first because its id and message are what the description has to repeat.
    const HostCallResult read = readTiff(request);
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.error.id, c.id);
    // Counted after the read, so the comparison below concerns the refused description alone.
    const size_t fds = openFdCount();
    EXPECT_TRUE(failedWith(describe(request), read.error.id, read.error.message));
    EXPECT_EQ(openFdCount(), fds);
  }
}

// "inverted" says whether a region read holds the samples as stored or as
// the maximum minus them: checked on the first sample of such a read.
TEST(DescribeEntry, TellsWhetherRegionReadsInvertTheSamples) {
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t bits, samples, photometric;
    bool inverted;
  };
  // MinIsWhite samples of 4 and 8 bits are inverted, those of 16 bits are not, and MinIsBlack is
  // left as stored.
  const Case cases[] = {
      {"gray8_miniswhite", 8, 1, PHOTOMETRIC_MINISWHITE, true},
      {"two_samples8_miniswhite", 8, 2, PHOTOMETRIC_MINISWHITE, true},
      {"bits4_miniswhite", 4, 1, PHOTOMETRIC_MINISWHITE, true},
      {"gray16_miniswhite", 16, 1, PHOTOMETRIC_MINISWHITE, false},
      {"gray8_minisblack", 8, 1, PHOTOMETRIC_MINISBLACK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage image = fixture(c.bits, c.samples, SAMPLEFORMAT_UINT, 0);
    image.photometric = c.photometric;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, image);
    ReadRequest request = requestFor(path);
    // A whole-image read may keep the samples as stored, so a stride is needed to get the region
    // reader that "inverted" speaks of.
    request.rows = kEveryOther;
    HostCallResult d = describe(request);
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(zuGetLogicals(zuGetField_730(d.results[0].get(), 0, "inverted"))[0], c.inverted);

    HostCallResult region = readTiff(request);
    ASSERT_TRUE(succeeded(region));
    const HostImage got = hostImageOf(region.results[0].get());
    // The zero start matters: the copy fills just the bytes of one element, which are the low ones
    // on a little-endian host, and the rest must be 0.
    uint64_t first = 0;
    std::memcpy(&first, got.bytes.data(), got.elementSize());
    const uint64_t stored = image.sample(0, 0, 0);
    // The maximum follows the stored depth and not the element size: a 4-bit sample of 5 becomes
    // 15 - 5 = 10, an 8-bit one 255 - 5 = 250.
    EXPECT_EQ(first, c.inverted ? (uint64_t(1) << c.bits) - 1 - stored : stored);
  }
}

namespace {

// Gives the first value of a logical field in element 0 of the struct, the counterpart of number
// and text.
bool logical(const zuArray* s, const char* name) {
  return zuGetLogicals(zuGetField_730(s, 0, name))[0];
}

}  // namespace

// The plan the describe entry reports is the one the read follows: route,
// fallback, class of this request's result, stored bits, half floats,
// colour conversion and order.
TEST(DescribeEntry, ReportsThePlanOfTheRequest) {
  TempDir dir;
  TiffImage half = fixture(16, 1, 3, 0);
  struct PlanCase {
    const char* name;
    std::string file;
    TiffImage image;
    bool strided;     // every 2nd row instead of the whole image
    bool storedBits;  // the request asks for the stored bits
    const char* route;
    // The reader that takes over when the route gives up. Where the route is already a general
    // reader, the cases expect the same name in both fields.
    const char* fallback;
    const char* resultClass;
    // Differs from storedBits, which is what the request asks for. A gray8 region asks for the
    // stored bits and still reports false here, while a whole read of rgb8_float reports true
    // without asking.
    bool keepsStoredBits;
    bool halfFloats;
    bool colourConverted;
  };
  // The three rgb8_float rows belong together: the whole read gives int8, the strided read uint8,
  // and the strided read with stored bits int8 again. Half floats come back as uint16, so the
  // class alone does not reveal them and "halfFloats" has to.
  const PlanCase cases[] = {
      {"gray8", "", fixture(8, 1, 1, 0), false, false, "wholeStrippedSingle", "strippedContig",
       "uint8", false, false, false},
      {"rgb8_float_whole", "", fixture(8, 3, 3, 0), false, false, "wholeStrippedMulti",
       "strippedContig", "int8", true, false, false},
      {"rgb8_float_strided", "", fixture(8, 3, 3, 0), true, false, "strippedContig",
       "strippedContig", "uint8", false, false, false},
      {"rgb8_float_strided_stored", "", fixture(8, 3, 3, 0), true, true, "strippedContig",
       "strippedContig", "int8", true, false, false},
      {"gray8_strided_stored", "", fixture(8, 1, 1, 0), true, true, "strippedContig",
       "strippedContig", "uint8", false, false, false},
      {"half_floats", "", half, true, false, "strippedContig", "strippedContig", "uint16", false,
       true, false},
      {"tiled12", "", fixture(12, 1, 1, 16), false, false, "tiledContig", "tiledContig", "uint16",
       false, false, false},
      {"jpeg_tiles",
       OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff",
       {},
       false,
       false,
       "rgbaTiled",
       "rgbaTiled",
       "uint8",
       false,
       false,
       true},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fileOf(dir, c.name, c.file, c.image);
    ReadRequest request = requestFor(path);
    if (c.strided) request.rows = RegionAxis{0, 2, INFINITY};
    request.storedBits = c.storedBits;
    HostCallResult d = describe(request);
    ASSERT_TRUE(succeeded(d));
    const zuArray* plan = d.results[0].get();
    EXPECT_EQ(text(plan, "route"), c.route);
    EXPECT_EQ(text(plan, "fallback"), c.fallback);
    EXPECT_EQ(text(plan, "resultClass"), c.resultClass);
    EXPECT_EQ(logical(plan, "keepsStoredBits"), c.keepsStoredBits);
    EXPECT_EQ(logical(plan, "halfFloats"), c.halfFloats);
    EXPECT_EQ(logical(plan, "colourConverted"), c.colourConverted);
    EXPECT_EQ(text(plan, "order"), "F");
    // The request sets neither threads nor order, so these two lines check the defaults.
    EXPECT_EQ(number(plan, "workers"), 1);
    HostCallResult read = readTiff(request);
    ASSERT_TRUE(succeeded(read));
    // The std::string makes this a comparison of characters. Two C strings would be compared by
    // address.
    EXPECT_EQ(zuClassName(zuGetClassID(read.results[0].get())), std::string(c.resultClass));
    // Asked with "halffloats", the read tells its host what the description
    // does; otherwise its info holds "Photo" alone.
    EXPECT_EQ(zuGetNumberOfFields(read.results[2].get()), 1);
    // The rest of the request is unchanged, so the second field in the info comes from this
    // option. The field is there for images without half floats as well, with the value false.
    request.halfFloats = true;
    read = readTiff(request);
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(zuGetNumberOfFields(read.results[2].get()), 2);
    EXPECT_EQ(logical(read.results[2].get(), "halfFloats"), c.halfFloats);
  }
}

// A region read that asks for the stored bits holds what the same rows of the
// whole read hold: the class and the values of MinIsWhite samples not
// inverted, where the whole read keeps them so.
TEST(DescribeEntry, StoredBitsRegionsAreSlicesOfTheWholeRead) {
  TempDir dir;
  // Signed 8-bit samples in three channels, made MinIsWhite below, are a case where the whole read
  // and the plain region read differ.
  TiffImage white = fixture(8, 3, 2, 0);
  white.photometric = PHOTOMETRIC_MINISWHITE;
  const std::string path = dir.file("white.tif");
  writeTiff(path, white);
  HostCallResult whole = readWhole(path);
  ASSERT_TRUE(succeeded(whole));
  ReadRequest strided = requestFor(path);
  // Rows 1, 4, 7, ... 19 are 7 rows. The start is not 0, so a reader that ignored it would fail
  // the comparison with the slice.
  strided.rows = RegionAxis{1, 3, INFINITY};
  strided.storedBits = true;
  HostCallResult region = readTiff(strided);
  ASSERT_TRUE(succeeded(region));
  const IndexRange rows{1, 3, white.height - 1};
  const IndexRange cols{0, 1, white.width - 1};
  EXPECT_TRUE(sameImage(hostImageOf(region.results[0].get()),
                        sliceOf(hostImageOf(whole.results[0].get()), rows, cols)));
  // With the flag cleared the same region must differ from the slice. Without this half, the test
  // would also pass if storedBits had no effect on this image.
  strided.storedBits = false;
  HostCallResult inverted = readTiff(strided);
  ASSERT_TRUE(succeeded(inverted));
  EXPECT_FALSE(sameImage(hostImageOf(inverted.results[0].get()),
                         sliceOf(hostImageOf(whole.results[0].get()), rows, cols)));
}

// The describe entry parses the request as a read does, so it refuses the
// same "threads" and "order".
TEST(DescribeEntry, RefusesTheThreadsAndOrderAReadRefuses) {
  TempDir dir;
  const std::string path = dir.file("gray.tif");
  writeTiff(path, fixture(8, 1, 1, 0));
  // Each refusal sets one of the two options and leaves the other empty, so the error can come
  // from that option alone.
  struct Refusal {
    std::optional<double> threads;
    std::optional<std::string> order;
    const char* id;
  };
  // The thread counts fail for being negative and for having a fraction. "CF" shows that an order
  // of two letters is refused.
  const Refusal refusals[] = {
      {-1, std::nullopt, "ZELVAN:ovlen:invalidThreads"},
      {2.5, std::nullopt, "ZELVAN:ovlen:invalidThreads"},
      {std::nullopt, "X", "ZELVAN:ovlen:invalidOrder"},
      {std::nullopt, "CF", "ZELVAN:ovlen:invalidOrder"},
  };
  for (const Refusal& r : refusals) {
    ReadRequest request = requestFor(path);
    request.threads = r.threads;
    request.order = r.order;
    const HostCallResult read = readTiff(request);
    const HostCallResult described = describe(request);
    ASSERT_FALSE(read.ok);
    ASSERT_FALSE(described.ok);
    EXPECT_EQ(read.error.id, r.id);
    EXPECT_EQ(described.error.id, r.id);
    // The messages are compared with each other and not with fixed text, so the wording may change
    // as long as both entries give the same.
    EXPECT_EQ(described.error.message, read.error.message);
  }
}
