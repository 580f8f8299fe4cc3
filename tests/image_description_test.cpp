// What a read reports about the image besides its pixels: the description
// warnings, the images it refuses, the colormap result and the info struct.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>

#include "describe/image_info.h"
#include "gateway/aux_results.h"
#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/temp_dir.h"

namespace {

// Small TIFF files are written to a temporary directory and read through the module, and what
// comes back is checked, above all the parts besides the pixels. A read puts the image in
// results[0], the colormap in results[1] and the info struct in results[2]. Directories set tag by
// tag go through readRaw, images from the support writer through readWritten. The palette without
// a colormap takes its own path: a small entry point gets its input from two globals, which must
// be set before each call.
const char* const kMissingPhotometricText =
    "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be invalid.";
const char* const kNotTransformedText =
    "Images with more than 8 bits/sample will not be transformed from \"0 is white\" to \"0 is "
    "black.\"";

// Takes the scalar from the third result, so call it only after succeeded() has been asserted: a
// failed call need not have three results.
double photoOf(const HostCallResult& result) {
  const zuArray* info = result.results.at(2).get();
  return zuGetScalar(zuGetField_730(info, 0, "Photo"));
}

class Description : public ::testing::Test {
 protected:
  // The file name is fixed, so in a loop each case overwrites the file of the one before.
  HostCallResult readRaw(const RawIfd& ifd) {
    const std::string path = dir_.file("raw.tif");
    writeRawTiff(path, {ifd});
    return readTiff(requestFor(path));
  }

  HostCallResult readWritten(const TiffImage& image) {
    const std::string path = dir_.file("written.tif");
    writeTiff(path, image);
    return readTiff(requestFor(path));
  }

  TempDir dir_;
};

TEST_F(Description, MissingPhotometricWarnsAndReportsNaN) {
  // 1-bit samples: with the interpretation unknown, nothing is inverted.
  RawIfd ifd = basicIfd(8, 1, 1, {0xA5});
  // 262 is the photometric interpretation; without it there is no value to report, hence the NaN
  // in Photo below.
  ifd.remove(262);
  HostCallResult result = readRaw(ifd);
  ASSERT_TRUE(succeeded(result));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].id, "ZELVAN:ovlen:missingPhotometricTag");
  EXPECT_EQ(result.warnings[0].message, kMissingPhotometricText);
  EXPECT_TRUE(std::isnan(photoOf(result)));
  const HostImage image = hostImageOf(result.results[0].get());
  // 0xA5 is 10100101 in bits and comes back as one byte per pixel; an inverted read would give 0,
  // 1, 0, 1, 1, 0, 1, 0.
  EXPECT_EQ(image.bytes, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1}));
  // Not a palette image, so no colormap warning either.
  EXPECT_EQ(zuGetNumberOfElements(result.results[1].get()), 0u);
}

TEST_F(Description, WarningsComeInTheirOrder) {
  struct Case {
    const char* name;
    RawIfd ifd;
    std::vector<std::string> warnings;
  };
  // Sixteen bytes fill the 4 by 2 image at 16 bits; at 8 bits the first eight are enough, so one
  // buffer serves both depths.
  const std::vector<uint8_t> strip16(16, 0x11);
  // Tag 262 set to 0 is min-is-white, and 32997 is the image depth. The cases mark the limits:
  // min-is-white warns at 16 bits but not at 8, and a depth warns at 5 but not at 1.
  const Case cases[] = {
      {"photometric_then_depth",
       basicIfd(4, 2, 8, strip16).remove(262).set(longEntry(32997, {5})),
       {"ZELVAN:ovlen:missingPhotometricTag", "ZELVAN:ovlen:zDepthIgnored"}},
      {"minIsWhite_then_depth",
       basicIfd(4, 2, 16, strip16).set(shortEntry(262, {0})).set(longEntry(32997, {5})),
       {"ZELVAN:ovlen:notPhotoTransformed", "ZELVAN:ovlen:zDepthIgnored"}},
      {"minIsWhite_8bit_no_warning", basicIfd(4, 2, 8, strip16).set(shortEntry(262, {0})), {}},
      {"depth_1_no_warning", basicIfd(4, 2, 8, strip16).set(longEntry(32997, {1})), {}},
      // libtiff's own warnings (here of an unknown tag) never reach the host.
      {"libtiff_warnings_dropped", basicIfd(4, 2, 8, strip16).set(shortEntry(65000, {3})), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCallResult result = readRaw(c.ifd);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(warningIds(result), c.warnings);
  }
}

TEST_F(Description, WarningTextsCarryTheirArguments) {
  TiffImage image;
  image.width = 3;
  image.height = 2;
  image.bitsPerSample = 16;
  image.photometric = PHOTOMETRIC_MINISWHITE;
  image.imageDepth = 5;
  fillPattern(image);
  HostCallResult result = readWritten(image);
  ASSERT_TRUE(succeeded(result));
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[0].message, kNotTransformedText);
  EXPECT_EQ(result.warnings[1].message,
            "Only the first slice will be read from this image with depth 5.");
  // The samples are stored as they are, and the first slice is the image.
  EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()), expectedImage(image)));
}

TEST_F(Description, RefusedImagesCloseTheFile) {
  struct Case {
    const char* name;
    RawIfd ifd;
    const char* id;
    const char* text;
  };
  // Tag 339 is the sample format, where 4 is untyped and 6 is complex floating point; 262 set to 6
  // is YCbCr. The 24 and 64 bit cases thus fail on their format, the YCbCr case on its 16 bits.
  const Case cases[] = {
      {"48_bits", basicIfd(4, 2, 48, std::vector<uint8_t>(48)), "ZELVAN:ovlen:unsupportedBitDepth",
       "Unsupported bit-depth (48)."},
      {"33_bits", basicIfd(4, 2, 33, std::vector<uint8_t>(33)), "ZELVAN:ovlen:unsupportedBitDepth",
       "Unsupported bit-depth (33)."},
      {"untyped_24_bits", basicIfd(4, 2, 24, std::vector<uint8_t>(24)).set(shortEntry(339, {4})),
       "ZELVAN:ovlen:unsupportedSampleFormat", "Unsupported sample format (4) for bit-depth 24."},
      {"complex_64_bits", basicIfd(4, 2, 64, std::vector<uint8_t>(64)).set(shortEntry(339, {6})),
       "ZELVAN:ovlen:unsupportedSampleFormat", "Unsupported sample format (6) for bit-depth 64."},
      {"ycbcr_16_bits", basicIfd(4, 2, 16, std::vector<uint8_t>(48), 3).set(shortEntry(262, {6})),
       "ZELVAN:ovlen:rgbaBitDepth",
       "Unsupported bit-depth (16) for YCbCr or JPEG-compressed image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted inside the loop, so each refusal is measured against the state just before its own
    // read and a leak is pinned to its case.
    const size_t fds = openFdCount();
    HostCallResult result = readRaw(c.ifd);
    EXPECT_TRUE(failedWith(result, c.id, c.text));
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(openFdCount(), fds);
  }
}

// Untyped samples of up to 16 bits are delivered as their bit patterns.
TEST_F(Description, UntypedNarrowSamplesReadAsUnsigned) {
  TiffImage image;
  image.width = 5;
  image.height = 3;
  // Five 12-bit samples take 60 bits, so a row ends in the middle of a byte and is padded to 8
  // bytes. Such samples do not fit 8 bits, hence the uint16 class expected below.
  image.bitsPerSample = 12;
  image.sampleFormat = SAMPLEFORMAT_VOID;
  fillPattern(image);
  HostCallResult result = readWritten(image);
  ASSERT_TRUE(succeeded(result));
  EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()), expectedImage(image)));
  EXPECT_EQ(zuGetClassID(result.results[0].get()), zuClassUint16);
}

TEST_F(Description, InfoIsAOneByOneStructWithPhoto) {
  const uint16_t photometrics[] = {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_RGB,
                                   PHOTOMETRIC_SEPARATED};
  for (uint16_t photometric : photometrics) {
    SCOPED_TRACE(photometric);
    TiffImage image;
    image.samplesPerPixel = photometric == PHOTOMETRIC_RGB         ? 3
                            : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                   : 1;
    image.photometric = photometric;
    fillPattern(image);
    HostCallResult result = readWritten(image);
    ASSERT_TRUE(succeeded(result));
    const zuArray* info = result.results[2].get();
    ASSERT_TRUE(zuIsStruct(info));
    EXPECT_EQ(info->dims, (std::vector<size_t>{1, 1}));
    ASSERT_EQ(zuGetNumberOfFields(info), 1);
    EXPECT_STREQ(zuGetFieldNameByNumber(info, 0), "Photo");
    const zuArray* photo = zuGetField_730(info, 0, "Photo");
    EXPECT_EQ(zuGetClassID(photo), zuClassDouble);
    EXPECT_EQ(zuGetNumberOfElements(photo), 1u);
    EXPECT_EQ(photoOf(result), photometric);
  }
}

// A colormap of 2^bits entries per colour, red, green and blue as columns.
std::vector<uint16_t> colormapFor(uint16_t bits) {
  const size_t n = size_t(1) << bits;
  std::vector<uint16_t> map(3 * n);
  // The product is shifted and then cut to 16 bits, which scatters the values, so a swapped column
  // or shifted row shows up in a comparison. Entry 0 is 0 and entry 1 is 28403: 2654435761 >> 7 is
  // 20737779, of which the low 16 bits remain.
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  return map;
}

TEST_F(Description, PaletteImagesReturnTheirColormap) {
  for (uint16_t bits : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    TiffImage image;
    image.width = 6;
    image.height = 2;
    image.bitsPerSample = bits;
    image.photometric = PHOTOMETRIC_PALETTE;
    image.colormap = colormapFor(bits);
    fillPattern(image);
    HostCallResult result = readWritten(image);
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(result.warnings.empty());
    const HostImage map = hostImageOf(result.results[1].get());
    EXPECT_EQ(map.classId, zuClassUint16);
    EXPECT_EQ(map.dims, (std::vector<size_t>{size_t(1) << bits, 3}));
    // The host image is compared as raw bytes, so the 16-bit entries are copied to bytes in
    // machine order: at 8 bits, 768 entries become 1536 bytes.
    std::vector<uint8_t> expected(image.colormap.size() * 2);
    std::memcpy(expected.data(), image.colormap.data(), expected.size());
    EXPECT_TRUE(map.bytes == expected);
    EXPECT_EQ(photoOf(result), PHOTOMETRIC_PALETTE);
    // The indices themselves are read like any other samples.
    EXPECT_TRUE(sameImage(hostImageOf(result.results[0].get()), expectedImage(image)));
  }
}

// Entry r of colour c lies at r + 256 * c. The starts of green and blue, at 256 and 512, would
// hold other entries in a row-major array.
TEST_F(Description, EightBitColormapElementsAreColumnMajor) {
  TiffImage image;
  image.photometric = PHOTOMETRIC_PALETTE;
  image.colormap = colormapFor(8);
  fillPattern(image);
  HostCallResult result = readWritten(image);
  ASSERT_TRUE(succeeded(result));
  const auto* map = static_cast<const uint16_t*>(zuGetData(result.results[1].get()));
  const std::vector<uint16_t>& c = image.colormap;
  EXPECT_EQ(map[0], c[0]);      // red 0
  EXPECT_EQ(map[255], c[255]);  // red 255
  EXPECT_EQ(map[256], c[256]);  // green 0
  EXPECT_EQ(map[512], c[512]);  // blue 0
  EXPECT_EQ(map[767], c[767]);  // blue 255
}

// The colormap is returned because the file has one, not because of the photometric value; an RGB
// image does not index into it.
TEST_F(Description, ColormapOfAnRgbImageIsReturnedToo) {
  TiffImage image;
  image.width = 4;
  image.height = 3;
  image.samplesPerPixel = 3;
  image.photometric = PHOTOMETRIC_RGB;
  image.colormap = colormapFor(8);
  fillPattern(image);
  HostCallResult result = readWritten(image);
  ASSERT_TRUE(succeeded(result));
  EXPECT_EQ(result.results[1]->dims, (std::vector<size_t>{256, 3}));
  // 700 is 2 * 256 + 188, which is entry 188 of the blue column.
  EXPECT_EQ(static_cast<const uint16_t*>(zuGetData(result.results[1].get()))[700],
            image.colormap[700]);
}

TEST_F(Description, NoColormapGivesAnEmptyDouble) {
  TiffImage image;
  fillPattern(image);
  HostCallResult result = readWritten(image);
  ASSERT_TRUE(succeeded(result));
  EXPECT_TRUE(result.warnings.empty());
  const zuArray* map = result.results[1].get();
  EXPECT_EQ(zuGetClassID(map), zuClassDouble);
  EXPECT_EQ(map->dims, (std::vector<size_t>{0, 0}));
}

// libtiff does not hand the module a palette directory without a colormap
// (it reinterprets or refuses it), so the colormap result is built here
// straight from a description that says "palette".
const char* gPalettePath = nullptr;
// An entry point receives only host arrays, so the test hands over the path and the photometric
// value through globals.
uint16_t gPhotometric = 0;

// Has the signature of a module entry point so that hostCall can run it and collect its warnings.
// The photometric value comes from the global, not from the file's directory.
void colormapOfDescription(int nlhs, zuArray* plhs[], int, const zuArray*[]) {
  TIFF* tif = TIFFOpen(gPalettePath, "r");
  ImageInfo info{};
  info.photometric = gPhotometric;
  info.bitsPerSample = 8;
  zuArray* map = buildColormapResult(tif, info);
  TIFFClose(tif);
  if (nlhs > 0) plhs[0] = map;
}

TEST_F(Description, PaletteWithoutColormapWarnsAndGivesAnEmptyDouble) {
  TiffImage image;
  fillPattern(image);
  const std::string path = dir_.file("gray.tif");
  // The gray file has no colormap and serves both calls, so whether a warning appears depends on
  // gPhotometric alone.
  writeTiff(path, image);
  // Borrowed from path, which has to stay alive and unmodified until both calls are done.
  gPalettePath = path.c_str();
  HostCallOptions options = quietOptions();
  // This entry point returns the colormap alone, so it is found in results[0] here rather than
  // results[1].
  options.resultCount = 1;

  gPhotometric = PHOTOMETRIC_PALETTE;
  HostCallResult palette = hostCall(colormapOfDescription, {}, options);
  ASSERT_TRUE(succeeded(palette));
  ASSERT_EQ(palette.warnings.size(), 1u);
  EXPECT_EQ(palette.warnings[0].id, "ZELVAN:ovlen:noColormap");
  EXPECT_EQ(palette.warnings[0].message, "TIFF file contains indexed image without colormap.");
  EXPECT_EQ(zuGetClassID(palette.results[0].get()), zuClassDouble);
  EXPECT_EQ(palette.results[0]->dims, (std::vector<size_t>{0, 0}));

  // An unknown interpretation is not a palette: no warning.
  gPhotometric = kPhotometricUnknown;
  HostCallResult unknown = hostCall(colormapOfDescription, {}, options);
  ASSERT_TRUE(succeeded(unknown));
  EXPECT_TRUE(unknown.warnings.empty());
}

}  // namespace
