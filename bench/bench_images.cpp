#include "bench/bench_images.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bump when the content or layout of an image changes, so that old cached
// files are not mistaken for the new ones.
constexpr const char* kCacheVersion = "v2";

uint64_t mix(uint64_t v) {
  v += 0x9e3779b97f4a7c15ull;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

// In [-1, 1), the same for the same pixel and sample.
double noise(uint32_t x, uint32_t y, uint16_t s) {
  const uint64_t h = mix((uint64_t(y) << 32) ^ (uint64_t(x) << 2) ^ s);
  return double(h >> 11) / double(uint64_t(1) << 52) - 1.0;
}

// Each sample plane runs its gradient in its own direction.
double gradient(const BenchImage& im, uint32_t x, uint32_t y, uint16_t s) {
  const double u = double(x) / im.width;
  const double v = double(y) / im.height;
  if (im.samplesPerPixel == 1) return 0.5 * (u + v);
  switch (s % 3) {
    case 0:
      return u;
    case 1:
      return v;
    default:
      return 0.5 * (u + 1.0 - v);
  }
}

// Noise of about 8 levels for integer samples, as a sensor leaves it;
// bilevel images get strong noise so that their bits dither instead of
// splitting the image in two halves.
double noiseAmplitude(const BenchImage& im) {
  if (im.bitsPerSample == 1) return 0.5;
  if (im.sampleFormat == SAMPLEFORMAT_IEEEFP) return 0.01;
  return 8.0 / double((uint64_t(1) << im.bitsPerSample) - 1);
}

// The value in [0, 1] of one sample.
double shade(const BenchImage& im, uint32_t x, uint32_t y, uint16_t s) {
  const double amplitude = noiseAmplitude(im);
  return std::clamp(gradient(im, x, y, s) + amplitude * noise(x, y, s), 0.0, 1.0);
}

// Writes samples of pixels [x0, x0 + n) of row y: all samples of each pixel
// interleaved (plane < 0) or those of one plane. Pixels past the image's
// edge (tile margins) are zero.
void fillSamples(const BenchImage& im, uint32_t x0, uint32_t n, uint32_t y, int plane,
                 uint8_t* out) {
  const uint16_t first = plane < 0 ? 0 : uint16_t(plane);
  const uint16_t count = plane < 0 ? im.samplesPerPixel : 1;
  if (im.bitsPerSample == 1) std::memset(out, 0, (size_t(n) * count + 7) / 8);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = x0 + i;
    for (uint16_t k = 0; k < count; ++k) {
      const size_t j = size_t(i) * count + k;
      const bool inside = x < im.width && y < im.height;
      const double v = inside ? shade(im, x, y, uint16_t(first + k)) : 0.0;
      if (im.bitsPerSample == 1) {
        // Bilevel images are MinIsWhite: a set bit is dark.
        if (inside && v <= 0.5) out[j >> 3] |= uint8_t(0x80 >> (j & 7));
      } else if (im.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const float f = static_cast<float>(v);
        std::memcpy(out + j * 4, &f, 4);
      } else if (im.bitsPerSample == 16) {
        const uint16_t w = static_cast<uint16_t>(std::lround(v * 65535.0));
        std::memcpy(out + j * 2, &w, 2);
      } else {
        out[j] = static_cast<uint8_t>(std::lround(v * 255.0));
      }
    }
  }
}

void setTags(TIFF* tif, const BenchImage& im) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.samplesPerPixel);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, im.sampleFormat);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, im.planarConfig);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, im.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  if (im.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, im.predictor);
  if (im.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    // The writer hands libtiff RGB and lets it convert to subsampled YCbCr.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (im.tileSize) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, im.tileSize);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, im.tileSize);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip);
  }
}

bool writeStrips(TIFF* tif, const BenchImage& im) {
  const bool separate = im.planarConfig == PLANARCONFIG_SEPARATE;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif)));
  const int planes = separate ? im.samplesPerPixel : 1;
  for (int p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < im.height; ++y) {
      fillSamples(im, 0, im.width, y, separate ? p : -1, row.data());
      if (TIFFWriteScanline(tif, row.data(), y, uint16_t(p)) < 0) return false;
    }
  }
  return true;
}

bool writeTiles(TIFF* tif, const BenchImage& im) {
  const tmsize_t tileBytes = TIFFTileSize(tif);
  const size_t rowBytes = static_cast<size_t>(TIFFTileRowSize64(tif));
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  for (uint32_t y = 0; y < im.height; y += im.tileSize) {
    for (uint32_t x = 0; x < im.width; x += im.tileSize) {
      for (uint32_t r = 0; r < im.tileSize; ++r) {
        fillSamples(im, x, im.tileSize, y + r, -1, tile.data() + r * rowBytes);
      }
      const uint32_t index = TIFFComputeTile(tif, x, y, 0, 0);
      if (TIFFWriteEncodedTile(tif, index, tile.data(), tileBytes) < 0) return false;
    }
  }
  return true;
}

bool writeImage(const std::string& path, const BenchImage& im) {
  // Classic TIFF: every image here stays far below 4 GiB, and some of the
  // peer readers read no BigTIFF.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  setTags(tif, im);
  const bool ok = im.tileSize ? writeTiles(tif, im) : writeStrips(tif, im);
  TIFFClose(tif);
  return ok;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

const std::vector<BenchImage>& benchImages() {
  static const std::vector<BenchImage> images = {
      {"gray8", 8192, 8192, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
       PREDICTOR_NONE, PLANARCONFIG_CONTIG, 16, 0},
      {"gray16-lzw", 8192, 8192, 1, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
       PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 16, 0},
      {"rgb8-contig", 6000, 4000, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, COMPRESSION_NONE,
       PREDICTOR_NONE, PLANARCONFIG_CONTIG, 16, 0},
      {"rgb8-separate", 6000, 4000, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, COMPRESSION_NONE,
       PREDICTOR_NONE, PLANARCONFIG_SEPARATE, 16, 0},
      {"rgb8-deflate-tiled", 6000, 4000, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB,
       COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 256},
      {"ycbcr-jpeg-tiled", 6000, 4000, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG,
       PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 256},
      {"float32-tiled", 4096, 4096, 1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK,
       COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 256},
      {"bilevel", 10000, 10000, 1, 1, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE,
       PREDICTOR_NONE, PLANARCONFIG_CONTIG, 16, 0},
  };
  return images;
}

std::vector<BenchRequest> benchRequests(const BenchImage& im) {
  const uint32_t w = im.width;
  const uint32_t h = im.height;
  const uint32_t midRow = h / 2;
  const uint32_t midCol = w / 2;
  return {
      {"whole", true, {0, 1, h - 1, 0, 1, w - 1}},
      {"every4th", false, {0, 4, h - 1, 0, 4, w - 1}},
      {"window512", false, {midRow - 256, 1, midRow + 255, midCol - 256, 1, midCol + 255}},
      {"band16", false, {midRow, 1, midRow + 15, 0, 1, w - 1}},
  };
}

std::string benchImageDir() {
  if (const char* dir = std::getenv("OVLEN_BENCH_DIR"); dir && *dir) return dir;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/ovlen-bench";
}

std::string benchImagePath(const BenchImage& im) {
  return benchImageDir() + "/" + im.name + "-" + kCacheVersion + ".tif";
}

std::string ensureBenchImage(const BenchImage& im) {
  const std::string path = benchImagePath(im);
  if (fileExists(path)) return path;
  mkdir(benchImageDir().c_str(), 0755);
  std::fprintf(stderr, "writing %s ...\n", path.c_str());
  // Written under a temporary name, so an interrupted run leaves no image
  // that a later run would take as complete.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  if (!writeImage(tmp, im) || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    std::exit(2);
  }
  return path;
}
