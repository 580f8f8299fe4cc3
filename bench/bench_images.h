// The benchmark images: what each one is, where it lives, and how it is
// written. Images are made once with libtiff and kept in a cache directory
// between runs; their content is a deterministic gradient plus noise, so
// every run decodes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchImage {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint16_t samplesPerPixel;
  uint16_t bitsPerSample;
  uint16_t sampleFormat;
  uint16_t photometric;
  uint16_t compression;
  uint16_t predictor;
  uint16_t planarConfig;
  uint32_t rowsPerStrip;  // stripped images
  uint32_t tileSize;      // square tiles; 0: stripped
};

// One request as the host passes it: zero-based, stop inclusive.
struct BenchRegion {
  uint32_t rowStart, rowIncr, rowStop;
  uint32_t colStart, colIncr, colStop;

  uint32_t outRows() const { return (rowStop - rowStart) / rowIncr + 1; }
  uint32_t outCols() const { return (colStop - colStart) / colIncr + 1; }
};

struct BenchRequest {
  const char* name;
  bool whole;  // sent without a pixel region, as a user asking for the image does
  BenchRegion region;
};

const std::vector<BenchImage>& benchImages();

// The whole image, every 4th row and column, a 512 × 512 window in the middle,
// and 16 full rows in the middle.
std::vector<BenchRequest> benchRequests(const BenchImage& image);

// $OVLEN_BENCH_DIR, else $TMPDIR/ovlen-bench, else /tmp/ovlen-bench.
std::string benchImageDir();
std::string benchImagePath(const BenchImage& image);

// Writes the image unless the cache already holds it; returns its path.
// Exits the process when the image cannot be written.
std::string ensureBenchImage(const BenchImage& image);
