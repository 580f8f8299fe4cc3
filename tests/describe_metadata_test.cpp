// The describe entry's metadata: where a directory and its SubIFDs lie, and
// the tags that say how to show the image and where it came from, present
// and absent; none of them changes what a read returns.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/chain_view.h"
#include "support/fixture_writer.h"
#include "support/module_call.h"
#include "support/temp_dir.h"

namespace {

double number(const zuArray* s, const char* name) {
  return zuGetScalar(zuGetField_730(s, 0, name));
}

// A 1 × n field of doubles.
std::vector<double> row(const zuArray* s, const char* name) {
  const zuArray* a = zuGetField_730(s, 0, name);
  EXPECT_EQ(zuGetClassID(a), zuClassDouble) << name;
  EXPECT_EQ(a->get_dimensions()[0], 1u) << name;
  const auto* values = static_cast<const double*>(zuGetData(a));
  return std::vector<double>(values, values + zuGetNumberOfElements(a));
}

// RGB, with alpha or another extra sample past three samples.
// The directory at an offset, as a SubIFD is selected.
HostCallResult describeAt(const std::string& path, uint64_t offset) {
  ReadRequest request = requestFor(path);
  request.offset = double(offset);
  return describeTiff(request);
}

TiffImage rgb(uint16_t samples) {
  TiffImage im;
  im.width = 9;
  im.height = 5;
  im.samplesPerPixel = samples;
  im.photometric = PHOTOMETRIC_RGB;
  im.rowsPerStrip = 2;
  fillPattern(im);
  return im;
}

// The fields as the tags were written, or as the entry reports their absence.
struct Expected {
  double orientation = 1;
  std::string description, software, dateTime;
  double xResolution = NAN, yResolution = NAN;
  double resolutionUnit = RESUNIT_INCH;
  std::vector<double> extraSamples;
};

void expectMetadata(const zuArray* d, const Expected& e) {
  EXPECT_EQ(number(d, "orientation"), e.orientation);
  EXPECT_EQ(textField(d, "description"), e.description);
  EXPECT_EQ(textField(d, "software"), e.software);
  EXPECT_EQ(textField(d, "dateTime"), e.dateTime);
  for (const auto& [name, value] :
       {std::pair{"xResolution", e.xResolution}, {"yResolution", e.yResolution}}) {
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(number(d, name))) << name;
    } else {
      EXPECT_EQ(number(d, name), value) << name;
    }
  }
  EXPECT_EQ(number(d, "resolutionUnit"), e.resolutionUnit);
  EXPECT_EQ(row(d, "extraSamples"), e.extraSamples);
}

}  // namespace

TEST(DescribeMetadata, ReportsTheTagsAsWrittenAndTheirAbsence) {
  TempDir dir;
  struct Case {
    const char* name;
    TiffImage image;
    Expected expected;
  };
  TiffImage all = rgb(4);
  all.orientation = ORIENTATION_RIGHTTOP;
  all.description = "Page 2 of the scan\nsecond line";
  all.software = "a scanner's firmware 1.2";
  all.dateTime = "2024:02:29 23:59:58";
  all.xResolution = 300;
  all.yResolution = 150.5;
  all.resolutionUnit = RESUNIT_CENTIMETER;
  all.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  const TiffImage none = rgb(3);
  // Bytes as a file may hold them: UTF-8, Latin-1, a byte that is neither,
  // and control characters. The entry passes them on untouched.
  TiffImage bytes = rgb(3);
  bytes.description = "caf\xc3\xa9 / caf\xe9 / \xff\x01\x1b[0m";
  bytes.software = "\xe2\x82\xac";
  // A resolution without its unit: the unit is libtiff's default.
  TiffImage unitless = rgb(4);
  unitless.xResolution = 72;
  unitless.yResolution = 72;
  unitless.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  TiffImage threeExtra = rgb(4);
  threeExtra.photometric = PHOTOMETRIC_MINISBLACK;
  threeExtra.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA, 0};
  const Case cases[] = {
      {"every tag", all,
       Expected{6,
                "Page 2 of the scan\nsecond line",
                "a scanner's firmware 1.2",
                "2024:02:29 23:59:58",
                300,
                150.5,
                RESUNIT_CENTIMETER,
                {2}}},
      {"no tag", none, Expected{}},
      {"bytes", bytes,
       Expected{1, "caf\xc3\xa9 / caf\xe9 / \xff\x01\x1b[0m", "\xe2\x82\xac", "", NAN, NAN, 2, {}}},
      {"resolution without a unit", unitless, Expected{1, "", "", "", 72, 72, 2, {1}}},
      {"three extra samples", threeExtra, Expected{1, "", "", "", NAN, NAN, 2, {0, 2, 0}}},
      // A fourth sample without the tag: the list is the tag's, and empty.
      {"four samples without the tag", rgb(4), Expected{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, c.image);
    HostCallResult d = describeTiff(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    expectMetadata(d.results[0].get(), c.expected);
  }
}

// The offsets are where libtiff finds the directories: each main directory's
// own, and its SubIFDs', by which the entry describes those.
TEST(DescribeMetadata, GivesTheOffsetsOfTheDirectoryAndItsSubIfds) {
  TempDir dir;
  TiffImage page = rgb(3);
  TiffImage half = page;
  half.width = 4;
  half.height = 2;
  fillPattern(half, 2);
  TiffImage quarter = half;
  quarter.width = 2;
  quarter.height = 1;
  fillPattern(quarter, 3);
  TiffImage pyramid = page;
  pyramid.subImages = {half, quarter};
  const std::string path = dir.file("subifds.tif");
  writeTiff(path, {page, pyramid, page});

  const std::vector<uint64_t> offsets = directoryOffsets(path);
  ASSERT_EQ(offsets.size(), 3u);
  const std::vector<uint64_t> subIfds = subIfdOffsets(path, 1);
  ASSERT_EQ(subIfds.size(), 2u);
  for (size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(i);
    HostCallResult d = describeTiff(requestFor(path, double(i + 1)));
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(number(d.results[0].get(), "offset"), offsets[i]);
    const std::vector<double> expected =
        i == 1 ? std::vector<double>(subIfds.begin(), subIfds.end()) : std::vector<double>{};
    EXPECT_EQ(row(d.results[0].get(), "subifdOffsets"), expected);
  }
  const TiffImage* subImages[] = {&half, &quarter};
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE("SubIFD " + std::to_string(s + 1));
    HostCallResult d = describeAt(path, subIfds[s]);
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(number(d.results[0].get(), "offset"), subIfds[s]);
    EXPECT_EQ(number(d.results[0].get(), "cols"), subImages[s]->width);
    EXPECT_TRUE(row(d.results[0].get(), "subifdOffsets").empty());
  }
}

// NewSubfileType as written, 0 without the tag: of the pages of the main
// chain, each described alone and all along the chain in one call, and of
// SubIFDs by their offsets.
TEST(DescribeMetadata, ReportsTheNewSubfileType) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<uint32_t> written;
    double expected;
  };
  const Case cases[] = {
      {"no tag", std::nullopt, 0},
      {"full resolution", 0, 0},
      {"reduced resolution", FILETYPE_REDUCEDIMAGE, 1},
      {"a page", FILETYPE_PAGE, 2},
      {"a mask", FILETYPE_MASK, 4},
      {"a reduced mask", FILETYPE_MASK | FILETYPE_REDUCEDIMAGE, 5},
      {"every bit", 0xffffffffu, 4294967295.0},
  };
  std::vector<TiffImage> pages;
  for (const Case& c : cases) {
    TiffImage page = rgb(3);
    page.subfileType = c.written;
    pages.push_back(page);
  }
  // SubIFDs of the first page, reduced or not.
  TiffImage half = rgb(3);
  half.width = 4;
  fillPattern(half, 2);
  half.subfileType = FILETYPE_REDUCEDIMAGE;
  TiffImage thumbnail = half;
  thumbnail.subfileType.reset();
  pages[0].subImages = {half, thumbnail};
  const std::string path = dir.file("subfile-types.tif");
  writeTiff(path, pages);

  ReadRequest wholeChain = requestFor(path);
  wholeChain.chain = true;
  ArrayPtr input = buildRequest(wholeChain);
  HostCallOptions options = quietOptions();
  options.resultCount = 2;
  HostCallResult chain = hostCall(ovlenDescribeFunction, {input.get()}, options);
  ASSERT_TRUE(succeeded(chain));
  const ChainView all{chain.results[0].get(), chain.results[1].get()};
  ASSERT_EQ(chainLength(all), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    HostCallResult alone = describeTiff(requestFor(path, double(k + 1)));
    ASSERT_TRUE(succeeded(alone));
    EXPECT_EQ(number(alone.results[0].get(), "subfileType"), cases[k].expected);
    EXPECT_EQ(chainNumberOf(chainValue(all, k, "subfileType")), cases[k].expected);
  }
  const std::vector<uint64_t> subIfds = subIfdOffsets(path, 0);
  ASSERT_EQ(subIfds.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE("SubIFD " + std::to_string(s + 1));
    HostCallResult d = describeAt(path, subIfds[s]);
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(number(d.results[0].get(), "subfileType"), s == 0 ? 1 : 0);
  }
}

// Orientation and the resolution describe the image; the read returns the
// samples as stored, in the order they are stored, whatever they say.
TEST(DescribeMetadata, ReadsIgnoreTheOrientation) {
  TempDir dir;
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    TiffImage image = rgb(3);
    image.orientation = orientation;
    image.xResolution = 10;
    const std::string path = dir.file("o" + std::to_string(orientation) + ".tif");
    writeTiff(path, image);
    HostCallResult d = describeTiff(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(number(d.results[0].get(), "orientation"), orientation);
    for (const ReadKind kind : {ReadKind::wholeImage, ReadKind::region}) {
      ReadRequest request = requestFor(path);
      if (kind == ReadKind::region) request.rows = RegionAxis{0, 2, INFINITY};
      HostCallResult read = readTiff(request);
      ASSERT_TRUE(succeeded(read));
      HostImage expected = expectedImage(image, kind);
      if (kind == ReadKind::region) {
        expected = sliceOf(expected, {0, 2, image.height - 1}, {0, 1, image.width - 1});
      }
      EXPECT_TRUE(sameImage(hostImageOf(read.results[0].get()), expected));
    }
  }
}
