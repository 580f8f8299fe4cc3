// Directories whose tile or strip sizes the readers cannot walk are refused
// by validation before any reader runs, and the refusal, unwinding the call,
// closes the file through its owner. libtiff does
// not let such a file be opened, so the directory of a valid file is changed
// in memory before it is described.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/in_call.h"
#include "tests/support/temp_dir.h"

namespace {

struct GuardOutcome {
  HostCallResult call;
  bool leftOpen = false;  // the call ended with the file still open
};

// Opens the file, changes its directory with `change`, describes and
// validates it.
GuardOutcome validateChanged(const std::string& path, const std::function<void(TIFF*)>& change) {
  GuardOutcome outcome;
  const size_t fds = openFdCount();
  outcome.call = runInCall([&](zuArray**) {
    OpenTiff file;
    file.tif = TIFFOpen(path.c_str(), "r");
    if (!file.tif) vopErrMsgIdAndTxt("test:open", "libtiff cannot open %s", path.c_str());
    change(file.tif);
    validateImageInfo(readImageInfo(file.tif));
  });
  outcome.leftOpen = openFdCount() != fds;
  return outcome;
}

class LayoutGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    TiffImage image;
    image.width = 40;
    image.height = 30;
    image.samplesPerPixel = 3;
    image.photometric = PHOTOMETRIC_RGB;
    fillPattern(image);
    image.rowsPerStrip = 7;
    stripped_ = dir_.file("strips.tif");
    writeTiff(stripped_, image);
    image.tileWidth = image.tileLength = 32;
    tiled_ = dir_.file("tiles.tif");
    writeTiff(tiled_, image);
  }

  TempDir dir_;
  std::string stripped_;
  std::string tiled_;
};

struct GuardCase {
  const char* name;
  bool tiled;
  std::function<void(TIFF*)> change;
  const char* id;  // null: validation passes
  const char* text;
};

TEST_F(LayoutGuards, UnusableTileAndStripSizesAreRefusedWithTheFileClosed) {
  const std::string ycbcrJpegTiles =
      std::string(OVLEN_CORPUS_DIR) + "/pillow/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif";
  auto set32 = [](ttag_t tag, uint32_t v) { return [=](TIFF* tif) { TIFFSetField(tif, tag, v); }; };
  const GuardCase cases[] = {
      {"tile_width_0", true, set32(TIFFTAG_TILEWIDTH, 0), "ZELVAN:ovlen:invalidTileSize",
       "The tile size of the image (0 by 32) is not usable."},
      {"tile_length_0", true, set32(TIFFTAG_TILELENGTH, 0), "ZELVAN:ovlen:invalidTileSize",
       "The tile size of the image (32 by 0) is not usable."},
      // libtiff's tile size overflows to 0 bytes.
      {"tile_size_overflows", true,
       [](TIFF* tif) {
         TIFFSetField(tif, TIFFTAG_TILEWIDTH, 0xFFFFFFF0u);
         TIFFSetField(tif, TIFFTAG_TILELENGTH, 0xFFFFFFF0u);
       },
       "ZELVAN:ovlen:invalidTileSize",
       "The tile size of the image (0 bytes) cannot hold its 4294967280 rows."},
      {"tiles_as_written", true, [](TIFF*) {}, nullptr, nullptr},
      // The strip size overflows to 0 bytes: rows of 2^32 - 1 pixels of
      // 65535 samples, all 2^32 - 1 rows in one strip.
      {"strip_size_overflows", false,
       [](TIFF* tif) {
         TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 0xFFFFFFFFu);
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 0xFFFFFFFFu);
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(65535));
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFFu);
       },
       "ZELVAN:ovlen:invalidStripSize",
       "The strip size of the image (0 bytes) cannot hold its 4294967295 rows per strip."},
      {"strip_size_0", false, set32(TIFFTAG_IMAGEWIDTH, 0), "ZELVAN:ovlen:invalidStripSize",
       "The strip size of the image (0 bytes) cannot hold its 7 rows per strip."},
      {"strips_as_written", false, [](TIFF*) {}, nullptr, nullptr},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardOutcome outcome = validateChanged(c.tiled ? tiled_ : stripped_, c.change);
    if (!c.id) {
      EXPECT_TRUE(outcome.call.ok) << outcome.call.error.id << ": " << outcome.call.error.message;
      EXPECT_FALSE(outcome.leftOpen);
      continue;
    }
    ASSERT_FALSE(outcome.call.ok);
    EXPECT_EQ(outcome.call.error.id, c.id);
    EXPECT_EQ(outcome.call.error.message, c.text);
    EXPECT_FALSE(outcome.leftOpen);
  }

  // The colour-converting tile reader walks tiles too.
  SCOPED_TRACE("YCbCr JPEG tiles of width 0");
  GuardOutcome rgba = validateChanged(ycbcrJpegTiles, set32(TIFFTAG_TILEWIDTH, 0));
  ASSERT_FALSE(rgba.call.ok);
  EXPECT_EQ(rgba.call.error.id, "ZELVAN:ovlen:invalidTileSize");
  EXPECT_EQ(rgba.call.error.message, "The tile size of the image (0 by 256) is not usable.");
  EXPECT_FALSE(rgba.leftOpen);
}

}  // namespace
