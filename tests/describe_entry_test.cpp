// The description entry point tells what a read of the same request returns:
// shape, class, layout. Checked against real reads of a table of images.
#include "gateway/describe_entry.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/fd_count.h"
#include "support/fixture_writer.h"
#include "support/module_call.h"
#include "support/temp_dir.h"

namespace {

HostCallResult describe(const ReadRequest& request, int slots = 2) {
  ArrayPtr input = buildRequest(request);
  HostCallOptions options;
  options.resultCount = slots;
  options.warningSink = [](const HostMessage&) {};
  return hostCall(ovlenDescribeFunction, {input.get()}, options);
}

double number(const zuArray* s, const char* name) {
  return zuGetScalar(zuGetField_730(s, 0, name));
}

std::string text(const zuArray* s, const char* name) {
  const zuArray* a = zuGetField_730(s, 0, name);
  return std::string(static_cast<const char*>(zuGetData(a)), zuGetNumberOfElements(a));
}

struct Case {
  const char* name;
  std::string file;  // a corpus file, or empty for the fixture below
  TiffImage image;
};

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
    image.compression = COMPRESSION_LZW;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeTiff(path, image);
    // Rows 8 to 11 (of the last plane when the planes are separate).
    const uint32_t strips = (image.height + 3) / 4;
    corruptStrip(path, (c.planar == PLANARCONFIG_SEPARATE ? c.samples - 1 : 0) * strips + 2);

    HostCallResult d = describe(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    HostCallResult whole = readWhole(path);
    ASSERT_TRUE(succeeded(whole));
    const HostImage got = hostImageOf(whole.results[0].get());
    const HostImage intact = expectedImage(image, ReadKind::wholeImage);
    EXPECT_EQ(text(d.results[0].get(), "wholeImageClass"), zuClassName(intact.classId));
    EXPECT_EQ(text(d.results[0].get(), "class"), zuClassName(got.classId));
    const HostImage expected = expectedImage(image, ReadKind::region);
    const IndexRange cols{0, 1, image.width - 1};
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
    std::string path = c.file;
    if (path.empty()) {
      path = dir.file(std::string(c.name) + ".tif");
      writeTiff(path, c.image);
    }
    const size_t fds = openFdCount();
    HostCallResult d = describe(requestFor(path));
    ASSERT_TRUE(succeeded(d));
    EXPECT_EQ(openFdCount(), fds);
    const zuArray* info = d.results[0].get();

    HostCallResult whole = readWhole(path);
    ASSERT_TRUE(succeeded(whole));
    ReadRequest strided = requestFor(path);
    strided.rows = RegionAxis{0, 2, INFINITY};
    HostCallResult region = readTiff(strided);
    ASSERT_TRUE(succeeded(region));

    const zuArray* image = whole.results[0].get();
    const size_t* dims = image->get_dimensions();
    EXPECT_EQ(number(info, "rows"), dims[0]);
    EXPECT_EQ(number(info, "cols"), dims[1]);
    const size_t planes = zuGetNumberOfDimensions_730(image) > 2 ? dims[2] : 1;
    EXPECT_EQ(number(info, "planes"), planes);
    EXPECT_EQ(text(info, "wholeImageClass"), zuClassName(zuGetClassID(image)));
    EXPECT_EQ(text(info, "class"), zuClassName(zuGetClassID(region.results[0].get())));
    EXPECT_EQ(number(info, "photometric"), number(whole.results[2].get(), "Photo"));
    const zuArray* colormap = d.results[1].get();
    EXPECT_EQ(hostImageOf(colormap).bytes, hostImageOf(whole.results[1].get()).bytes);
  }
}

TEST(DescribeEntry, ReportsLayoutAndRefusesWhatAReadRefuses) {
  TempDir dir;
  const std::string tiled = dir.file("tiled.tif");
  writeTiff(tiled, {fixture(8, 1, 1, 16), fixture(16, 1, 1, 0)});
  HostCallResult d = describe(requestFor(tiled));
  ASSERT_TRUE(succeeded(d));
  EXPECT_EQ(number(d.results[0].get(), "tileWidth"), 16);
  EXPECT_EQ(number(d.results[0].get(), "tileLength"), 16);
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 0);
  EXPECT_EQ(number(d.results[0].get(), "directories"), 2);
  ReadRequest second = requestFor(tiled);
  second.index = 2;
  d = describe(second, 1);
  ASSERT_TRUE(succeeded(d));
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 4);
  EXPECT_FALSE(zuGetLogicals(zuGetField_730(d.results[0].get(), 0, "tiled"))[0]);
  EXPECT_EQ(number(d.results[0].get(), "directories"), 2);
  second.countDirectories = false;
  d = describe(second, 1);
  ASSERT_TRUE(succeeded(d));
  EXPECT_TRUE(std::isnan(number(d.results[0].get(), "directories")));
  EXPECT_EQ(number(d.results[0].get(), "rowsPerStrip"), 4);

  const std::string deep = dir.file("deep.tif");
  TiffImage unsupported = fixture(8, 1, 1, 0);
  unsupported.bitsPerSample = 48;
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
