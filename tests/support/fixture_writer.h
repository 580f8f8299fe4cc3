// Test images written with libtiff from sample values the test knows, and the
// host array a correct read of them must produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/zu.h"

// One image directory. Samples are raw bit patterns: sample s of pixel
// (row r, column c) is samples[(r * width + c) * samplesPerPixel + s], and
// only its low bitsPerSample bits are written.
struct TiffImage {
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t bitsPerSample = 8;
  uint16_t samplesPerPixel = 1;
  std::optional<uint16_t> sampleFormat;  // tag left out when empty (libtiff's default is 1)
  uint16_t planarConfig = 1;
  std::optional<uint16_t> photometric = uint16_t(1);  // tag left out when empty
  uint16_t compression = 1;
  uint32_t rowsPerStrip = 0;  // 0: one strip holds the whole image
  uint32_t tileWidth = 0;     // both nonzero: written in tiles instead of strips
  uint32_t tileLength = 0;
  uint32_t imageDepth = 0;         // 0: tag left out
  std::vector<uint16_t> colormap;  // all red entries, then green, then blue; empty: no tag
  std::vector<uint64_t> samples;
  std::vector<TiffImage> subImages;  // written as the SubIFDs of this directory
  // Tags no read looks at, each left out when empty.
  std::optional<uint32_t> subfileType;  // NewSubfileType
  std::optional<uint16_t> orientation;
  std::optional<std::string> description;  // any bytes but NUL
  std::optional<std::string> software;
  std::optional<std::string> dateTime;
  std::optional<double> xResolution;
  std::optional<double> yResolution;
  std::optional<uint16_t> resolutionUnit;
  std::vector<uint16_t> extraSamples;

  uint64_t sample(uint32_t row, uint32_t col, uint16_t s) const {
    return samples[(uint64_t(row) * width + col) * samplesPerPixel + s];
  }
};

// Fills samples with values that differ from pixel to pixel and plane to
// plane and use all bitsPerSample bits, the same for the same seed.
void fillPattern(TiffImage& image, uint32_t seed = 1);

// The bytes of the tile whose origin is (x, y) as libtiff delivers it
// decoded: tileLength rows of tileWidth pixels, each row packed as the
// writer packs strip rows and padded to a whole byte, pixels past the image
// 0. `plane` is the sample plane of a separate-planes image, -1 for all
// samples of each pixel.
std::vector<uint8_t> packedTile(const TiffImage& image, uint32_t x, uint32_t y, int plane);

enum class TiffFormat { classic, bigTiff };

// Writes the directories in order (each followed by its SubIFDs) as a
// little-endian TIFF. Fails the running test on a libtiff error.
void writeTiff(const std::string& path, const std::vector<TiffImage>& directories,
               TiffFormat format = TiffFormat::classic);
inline void writeTiff(const std::string& path, const TiffImage& image) {
  writeTiff(path, std::vector<TiffImage>{image});
}

// File offsets of the main directories, and of the SubIFDs of main directory
// `index` (zero-based), as libtiff reports them.
std::vector<uint64_t> directoryOffsets(const std::string& path);
std::vector<uint64_t> subIfdOffsets(const std::string& path, uint16_t index);

// A host array as plain data: class, dimensions as the host keeps them, and
// the element bytes in column-major order.
struct HostImage {
  zuClassID classId = zuClassUnknown;
  std::vector<size_t> dims;
  std::vector<uint8_t> bytes;

  size_t elementSize() const { return zuElementSizeOfClass(classId); }
};

HostImage hostImageOf(const zuArray* array);

// The class a read gives an image of this depth and sample format.
zuClassID expectedClass(uint16_t bitsPerSample, uint16_t sampleFormat);

// How the image is asked for. The whole of a stripped image of 8- or 16-bit
// samples and more than one sample per pixel is read in bulk, which stores
// samples as read (no MinIsWhite inversion) and makes every sample format
// but unsigned signed. Everything else is placed sample by sample.
enum class ReadKind { region, wholeImage };

// The result a read of `image` must give, before any region is cut out of it:
// [rows, cols, samples] column-major, 1-bit samples as logical, samples of up
// to 8 bits inverted for MinIsWhite.
HostImage expectedImage(const TiffImage& image, ReadKind kind = ReadKind::region);

// Rows (or columns) start, start + incr, ... up to and including `last`.
struct IndexRange {
  uint32_t start = 0;
  uint32_t incr = 1;
  uint32_t last = 0;
};

// The elements of rows × cols of every plane of a [rows, cols, planes] image.
HostImage sliceOf(const HostImage& image, IndexRange rows, IndexRange cols);

// Equal class, dimensions and bytes; on a difference, says where.
::testing::AssertionResult sameImage(const HostImage& actual, const HostImage& expected);

// Overwrites the bytes of one strip of a written file with garbage that does
// not decode (a damaged file for the readers' failure paths).
void corruptStrip(const std::string& path, uint32_t strip);
