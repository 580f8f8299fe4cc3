/*
 * Builds TIFF files from in-memory images through libtiff, and works out from the same samples
 * what reading them back should give. Writing runs from writeTiff through writeDirectory, which
 * sets the tags before any pixel data, to the strip or tile writer; both get their rows from
 * rowSamples and appendPackedRow. On the checking side, expectedImage computes the whole result,
 * sliceOf cuts regions from it, and hostImageOf copies an actual array into the same form for
 * sameImage to compare. The remaining helpers find directory offsets and overwrite a strip's data
 * in a finished file.
 */
#include "tests/support/fixture_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

// The low `bits` bits set: 12 gives 0xFFF. 64 needs its own case because shifting a 64-bit value
// by 64 is undefined.
uint64_t maskOf(uint16_t bits) {
  return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

// splitmix64: cheap, well mixed, and the same on every run.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Narrows v to the word type and copies its bytes as they lie in memory, which is what gives the
// host's byte order.
template <typename Word>
void appendWord(std::vector<uint8_t>& out, uint64_t v) {
  const Word w = static_cast<Word>(v);
  const auto* p = reinterpret_cast<const uint8_t*>(&w);
  out.insert(out.end(), p, p + sizeof(Word));
}

// One row as libtiff expects it from the writer: whole words in the host's
// byte order for 8, 16, 32 and 64 bits, otherwise samples packed without gaps
// from the most significant bit, the row padded to a whole byte.
void appendPackedRow(std::vector<uint8_t>& out, const std::vector<uint64_t>& row, uint16_t bits) {
  switch (bits) {
    case 8:
      for (uint64_t v : row) appendWord<uint8_t>(out, v);
      return;
    case 16:
      for (uint64_t v : row) appendWord<uint16_t>(out, v);
      return;
    case 32:
      for (uint64_t v : row) appendWord<uint32_t>(out, v);
      return;
    case 64:
      for (uint64_t v : row) appendWord<uint64_t>(out, v);
      return;
    default:
      break;
  }
  // The row starts on a fresh byte after what is already in `out`. Three 4-bit samples A, 3, F
  // take (12 + 7) / 8 = 2 bytes, A3 F0; the new bytes start at zero, so only the 1 bits need
  // writing and the padding stays 0.
  const size_t first = out.size();
  out.resize(first + (uint64_t(row.size()) * bits + 7) / 8, 0);
  uint64_t bitPos = 0;
  for (uint64_t v : row) {
    for (int b = bits - 1; b >= 0; --b, ++bitPos) {
      if ((v >> b) & 1) out[first + bitPos / 8] |= uint8_t(0x80u >> (bitPos % 8));
    }
  }
}

// The samples of image row `row` in the order one strip or tile row of plane
// `plane` holds them: all samples of each pixel (contiguous) or one plane's.
// Columns from `col0` for `count` pixels; pixels past the image's edge are 0.
std::vector<uint64_t> rowSamples(const TiffImage& image, uint32_t row, uint32_t col0,
                                 uint32_t count, int plane) {
  std::vector<uint64_t> out;
  const uint64_t mask = maskOf(image.bitsPerSample);
  for (uint32_t c = col0; c < col0 + count; ++c) {
    for (uint16_t s = 0; s < image.samplesPerPixel; ++s) {
      // A negative plane keeps all samples of the pixel.
      if (plane >= 0 && s != plane) continue;
      // Tiles at the right and bottom edges reach past the image, where there is no sample to look
      // up.
      const bool inside = row < image.height && c < image.width;
      out.push_back(inside ? image.sample(row, c, s) & mask : 0);
    }
  }
  return out;
}

// Order matters here: libtiff takes the length of the colour map from BitsPerSample, and checks
// ExtraSamples (set later, in setMetadataTags) against SamplesPerPixel. Once one call fails, `ok`
// keeps the later ones from running.
bool setTags(TIFF* tif, const TiffImage& image) {
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, image.planarConfig) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
  if (image.sampleFormat) ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, *image.sampleFormat);
  if (image.photometric) ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, *image.photometric);
  if (image.imageDepth) ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDEPTH, image.imageDepth);
  if (image.tileWidth && image.tileLength) {
    ok = ok && TIFFSetField(tif, TIFFTAG_TILEWIDTH, image.tileWidth) &&
         TIFFSetField(tif, TIFFTAG_TILELENGTH, image.tileLength);
  } else {
    // Zero rowsPerStrip means one strip for the whole image. writeStrips works out the same
    // number, and the two must agree or its strip numbers won't fit the layout declared here.
    const uint32_t rps = image.rowsPerStrip ? image.rowsPerStrip : std::max(image.height, 1u);
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
  }
  if (!image.colormap.empty()) {
    // The map holds all reds, then all greens, then all blues, and libtiff wants a pointer to each
    // third.
    const size_t n = image.colormap.size() / 3;
    const uint16_t* map = image.colormap.data();
    ok = ok && TIFFSetField(tif, TIFFTAG_COLORMAP, map, map + n, map + 2 * n);
  }
  if (!image.subImages.empty()) {
    // libtiff fills in the offsets as it writes the following directories.
    std::vector<toff_t> placeholders(image.subImages.size(), 0);
    // The count announces how many of the directories written next are SubIFDs of this one, so
    // writeTiff must write them straight after it.
    ok = ok && TIFFSetField(tif, TIFFTAG_SUBIFD, static_cast<uint16_t>(placeholders.size()),
                            placeholders.data());
  }
  return ok;
}

bool setMetadataTags(TIFF* tif, const TiffImage& image) {
  bool ok = true;
  if (image.subfileType) ok = ok && TIFFSetField(tif, TIFFTAG_SUBFILETYPE, *image.subfileType);
  if (image.orientation) ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, *image.orientation);
  // Pointers to the optionals, so that the loop can skip absent texts without copying the strings.
  const std::pair<ttag_t, const std::optional<std::string>*> texts[] = {
      {TIFFTAG_IMAGEDESCRIPTION, &image.description},
      {TIFFTAG_SOFTWARE, &image.software},
      {TIFFTAG_DATETIME, &image.dateTime}};
  for (const auto& [tag, text] : texts) {
    if (*text) ok = ok && TIFFSetField(tif, tag, (*text)->c_str());
  }
  if (image.xResolution) ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, *image.xResolution);
  if (image.yResolution) ok = ok && TIFFSetField(tif, TIFFTAG_YRESOLUTION, *image.yResolution);
  if (image.resolutionUnit) {
    ok = ok && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *image.resolutionUnit);
  }
  if (!image.extraSamples.empty()) {
    ok = ok &&
         TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(image.extraSamples.size()),
                      image.extraSamples.data());
  }
  return ok;
}

// Separate planes are written one after the other; contiguous data is a single pass that holds all
// samples.
int planeCount(const TiffImage& image) {
  return image.planarConfig == PLANARCONFIG_SEPARATE ? image.samplesPerPixel : 1;
}

// Turns the pass number into the plane rowSamples expects, with -1 for contiguous data.
int planeArgument(const TiffImage& image, int p) {
  return image.planarConfig == PLANARCONFIG_SEPARATE ? p : -1;
}

bool writeStrips(TIFF* tif, const TiffImage& image) {
  const uint32_t rps = image.rowsPerStrip ? image.rowsPerStrip : std::max(image.height, 1u);
  // Rounded up, so a short last strip counts: 10 rows at 4 per strip make 3 strips, the last
  // holding rows 8 and 9 only. Unlike a tile, that strip is not padded.
  const uint32_t stripsPerPlane = (image.height + rps - 1) / rps;
  for (int p = 0; p < planeCount(image); ++p) {
    for (uint32_t i = 0; i < stripsPerPlane; ++i) {
      std::vector<uint8_t> bytes;
      for (uint32_t r = i * rps; r < std::min(image.height, (i + 1) * rps); ++r) {
        appendPackedRow(bytes, rowSamples(image, r, 0, image.width, planeArgument(image, p)),
                        image.bitsPerSample);
      }
      // Strips are numbered through plane after plane: with 3 strips per plane, the first strip of
      // plane 1 is number 3.
      const uint32_t strip = p * stripsPerPlane + i;
      if (TIFFWriteEncodedStrip(tif, strip, bytes.data(), static_cast<tmsize_t>(bytes.size())) <
          0) {
        return false;
      }
    }
  }
  return true;
}

// Always a full tile, with x and y its top left pixel. In an image 100 wide, the 64-wide tile at x
// = 64 covers columns 64 to 127, and 100 to 127 come out as zeros.
std::vector<uint8_t> tileBytes(const TiffImage& image, uint32_t x, uint32_t y, int plane) {
  std::vector<uint8_t> bytes;
  for (uint32_t r = y; r < y + image.tileLength; ++r) {
    appendPackedRow(bytes, rowSamples(image, r, x, image.tileWidth, plane), image.bitsPerSample);
  }
  return bytes;
}

bool writeTiles(TIFF* tif, const TiffImage& image) {
  for (int p = 0; p < planeCount(image); ++p) {
    for (uint32_t y = 0; y < image.height; y += image.tileLength) {
      for (uint32_t x = 0; x < image.width; x += image.tileWidth) {
        std::vector<uint8_t> bytes = tileBytes(image, x, y, planeArgument(image, p));
        if (TIFFWriteTile(tif, bytes.data(), x, y, 0, static_cast<uint16_t>(p)) < 0) return false;
      }
    }
  }
  return true;
}

bool writeDirectory(TIFF* tif, const TiffImage& image) {
  // Checked before writing because the row code looks samples up by position. The product is taken
  // in 64 bits so that large dimensions don't wrap.
  if (image.samples.size() != uint64_t(image.width) * image.height * image.samplesPerPixel) {
    ADD_FAILURE() << "the image holds " << image.samples.size() << " samples, not "
                  << uint64_t(image.width) * image.height * image.samplesPerPixel;
    return false;
  }
  if (!setTags(tif, image) || !setMetadataTags(tif, image)) return false;
  const bool tiled = image.tileWidth && image.tileLength;
  if (!(tiled ? writeTiles(tif, image) : writeStrips(tif, image))) return false;
  // Finishes this directory and leaves the handle ready for the tags of the next.
  return TIFFWriteDirectory(tif) == 1;
}

// `index` counts elements, not bytes: 0x1234 at index 3 with width 2 puts 0x34 in byte 6 and 0x12
// in byte 7.
void putElement(std::vector<uint8_t>& bytes, size_t index, size_t width, uint64_t v) {
  // Elements are little-endian words, the host's order on the machines we run on.
  for (size_t b = 0; b < width; ++b) bytes[index * width + b] = uint8_t(v >> (8 * b));
}

// The inverse of putElement. The value is the raw bit pattern, with no sign extension or float
// conversion.
uint64_t readElement(const std::vector<uint8_t>& bytes, size_t index, size_t width) {
  uint64_t v = 0;
  for (size_t b = 0; b < width; ++b) v |= uint64_t(bytes[index * width + b]) << (8 * b);
  return v;
}

// The value a correct read stores for one raw sample.
uint64_t storedValue(uint64_t raw, uint16_t bits, bool minIsWhite) {
  // Inversion applies up to 8 bits only: a 4-bit 3 becomes 15 - 3 = 12, while a 16-bit sample
  // stays as it is.
  const uint64_t v = raw & maskOf(bits);
  if (minIsWhite && bits >= 1 && bits <= 8) return maskOf(bits) - v;
  return v;
}

// Drops trailing dimensions of 1 but keeps at least two, so a one-sample image is height x width.
std::vector<size_t> hostDims(std::vector<size_t> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

}  // namespace

std::vector<uint8_t> packedTile(const TiffImage& image, uint32_t x, uint32_t y, int plane) {
  return tileBytes(image, x, y, plane);
}

// The dimensions, sample count and bit depth must be set first. The seed sits above the index
// bits, so small seeds give different patterns at the same position, and the same seed gives the
// same image on every run.
void fillPattern(TiffImage& image, uint32_t seed) {
  const uint64_t n = uint64_t(image.width) * image.height * image.samplesPerPixel;
  image.samples.resize(n);
  const uint64_t mask = maskOf(image.bitsPerSample);
  for (uint64_t i = 0; i < n; ++i) image.samples[i] = mix((uint64_t(seed) << 40) ^ i) & mask;
}

void writeTiff(const std::string& path, const std::vector<TiffImage>& directories,
               TiffFormat format) {
  // "l" fixes little-endian files whatever the host, and "8" selects BigTIFF.
  TIFF* tif = TIFFOpen(path.c_str(), format == TiffFormat::bigTiff ? "wl8" : "wl");
  if (!tif) {
    ADD_FAILURE() << "libtiff cannot create " << path;
    return;
  }
  for (const TiffImage& image : directories) {
    bool ok = writeDirectory(tif, image);
    // A parent's SubIFDs must follow it directly, before the next main directory, since libtiff
    // links the next directories written to the parent's SubIFD tag.
    for (const TiffImage& sub : image.subImages) ok = ok && writeDirectory(tif, sub);
    if (!ok) {
      ADD_FAILURE() << "libtiff failed to write a directory of " << path;
      break;
    }
  }
  TIFFClose(tif);
}

std::vector<uint64_t> directoryOffsets(const std::string& path) {
  std::vector<uint64_t> offsets;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return offsets;
  // Opening the file has already read the first directory, so its offset is taken before moving
  // on. The walk follows the main chain and doesn't enter SubIFDs.
  do {
    offsets.push_back(TIFFCurrentDirOffset(tif));
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return offsets;
}

std::vector<uint64_t> subIfdOffsets(const std::string& path, uint16_t index) {
  std::vector<uint64_t> offsets;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return offsets;
  uint16_t count = 0;
  toff_t* values = nullptr;
  if (TIFFSetDirectory(tif, index) == 1 &&
      TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &values) == 1) {
    // The values belong to the TIFF handle, so they are copied before it is closed.
    offsets.assign(values, values + count);
  }
  TIFFClose(tif);
  return offsets;
}

// Copies the class, dimensions and data bytes; a null array gives a default HostImage.
HostImage hostImageOf(const zuArray* array) {
  HostImage h;
  if (!array) return h;
  h.classId = zuGetClassID(array);
  h.dims.assign(array->get_dimensions(),
                array->get_dimensions() + zuGetNumberOfDimensions_730(array));
  const size_t n = zuGetNumberOfElements(array) * zuGetElementSize(array);
  const auto* data = static_cast<const uint8_t*>(zuGetData(array));
  if (data) h.bytes.assign(data, data + n);
  return h;
}

// Odd depths take the next wider class: 12 bits go to a 16-bit class, 24 bits to a 32-bit one. One
// bit is logical whatever the format, and depths from 33 to 63 have no class. Float is told apart
// only at more than 16 bits.
zuClassID expectedClass(uint16_t bits, uint16_t format) {
  if (bits == 1) return zuClassLogical;
  if (bits <= 8) return format == SAMPLEFORMAT_INT ? zuClassInt8 : zuClassUint8;
  if (bits <= 16) return format == SAMPLEFORMAT_INT ? zuClassInt16 : zuClassUint16;
  const bool wide = bits == 64;
  if (bits > 32 && !wide) return zuClassUnknown;
  switch (format) {
    case SAMPLEFORMAT_UINT:
      return wide ? zuClassUint64 : zuClassUint32;
    case SAMPLEFORMAT_INT:
      return wide ? zuClassInt64 : zuClassInt32;
    case SAMPLEFORMAT_IEEEFP:
      return wide ? zuClassDouble : zuClassSingle;
    default:
      return zuClassUnknown;
  }
}

HostImage expectedImage(const TiffImage& image, ReadKind kind) {
  HostImage h;
  const uint16_t format = image.sampleFormat.value_or(SAMPLEFORMAT_UINT);
  h.classId = expectedClass(image.bitsPerSample, format);
  h.dims = hostDims({image.height, image.width, image.samplesPerPixel});
  bool minIsWhite = image.photometric == uint16_t(PHOTOMETRIC_MINISWHITE);
  // Whole reads of untiled 8 or 16-bit images with several samples are expected to differ from the
  // rest: min-is-white samples are not inverted, and any format other than unsigned gives the
  // signed class.
  const bool bulk = kind == ReadKind::wholeImage && image.tileWidth == 0 &&
                    image.samplesPerPixel > 1 &&
                    (image.bitsPerSample == 8 || image.bitsPerSample == 16);
  if (bulk) {
    minIsWhite = false;
    if (format != SAMPLEFORMAT_UINT) {
      h.classId = image.bitsPerSample == 8 ? zuClassInt8 : zuClassInt16;
    }
  }
  const size_t width = h.elementSize();
  const size_t rows = image.height;
  const size_t cols = image.width;
  h.bytes.assign(rows * cols * image.samplesPerPixel * width, 0);
  for (uint16_t s = 0; s < image.samplesPerPixel; ++s) {
    for (size_t c = 0; c < cols; ++c) {
      for (size_t r = 0; r < rows; ++r) {
        const uint64_t v =
            storedValue(image.sample(static_cast<uint32_t>(r), static_cast<uint32_t>(c), s),
                        image.bitsPerSample, minIsWhite);
        // Column-major, plane after plane: with 2 rows and 3 columns, row 1 of column 0 in plane 1
        // is element (0 + 1 * 3) * 2 + 1 = 7.
        putElement(h.bytes, (c + s * cols) * rows + r, width, v);
      }
    }
  }
  return h;
}

// Ranges are zero-based with `last` included; `incr` must not be 0 and `start` must not pass
// `last`.
HostImage sliceOf(const HostImage& image, IndexRange rows, IndexRange cols) {
  HostImage out;
  out.classId = image.classId;
  const size_t height = image.dims.at(0);
  const size_t width = image.dims.at(1);
  const size_t planes = image.dims.size() > 2 ? image.dims[2] : 1;
  // Start 1, last 8, step 3 picks 1, 4 and 7: (8 - 1) / 3 + 1 = 3.
  const size_t outRows = (rows.last - rows.start) / rows.incr + 1;
  const size_t outCols = (cols.last - cols.start) / cols.incr + 1;
  out.dims = hostDims({outRows, outCols, planes});
  const size_t w = image.elementSize();
  // Planes outside, rows inside: appending in this order gives the column-major layout without
  // computing target positions.
  for (size_t p = 0; p < planes; ++p) {
    for (uint64_t c = cols.start; c <= cols.last; c += cols.incr) {
      for (uint64_t r = rows.start; r <= rows.last; r += rows.incr) {
        const size_t at = ((c + p * width) * height + r) * w;
        out.bytes.insert(out.bytes.end(), image.bytes.begin() + at, image.bytes.begin() + at + w);
      }
    }
  }
  return out;
}

::testing::AssertionResult sameImage(const HostImage& actual, const HostImage& expected) {
  std::ostringstream why;
  auto dimsText = [](const std::vector<size_t>& d) {
    std::ostringstream s;
    for (size_t i = 0; i < d.size(); ++i) s << (i ? " x " : "") << d[i];
    return s.str();
  };
  // Class, dimensions and size are compared first, so the element loop below can index both
  // buffers alike.
  if (actual.classId != expected.classId) {
    return ::testing::AssertionFailure() << "class " << zuClassName(actual.classId) << ", expected "
                                         << zuClassName(expected.classId);
  }
  if (actual.dims != expected.dims) {
    return ::testing::AssertionFailure()
           << "dimensions " << dimsText(actual.dims) << ", expected " << dimsText(expected.dims);
  }
  if (actual.bytes.size() != expected.bytes.size()) {
    return ::testing::AssertionFailure()
           << actual.bytes.size() << " bytes of data, expected " << expected.bytes.size();
  }
  const size_t w = expected.elementSize();
  const size_t rows = expected.dims.at(0);
  const size_t cols = expected.dims.at(1);
  size_t differing = 0;
  for (size_t i = 0; w && i < expected.bytes.size() / w; ++i) {
    // Compared as bit patterns, so equal NaNs match and 0.0 differs from -0.0.
    const uint64_t a = readElement(actual.bytes, i, w);
    const uint64_t e = readElement(expected.bytes, i, w);
    if (a == e) continue;
    // Only the first difference is described; the rest are just counted. The position undoes the
    // column-major index: element 7 of a 2 x 3 image is row 1, column 0, plane 1.
    if (differing++ == 0) {
      why << "element (row " << i % rows << ", col " << (i / rows) % cols << ", plane "
          << i / (rows * cols) << ") is 0x" << std::hex << a << ", expected 0x" << e << std::dec;
    }
  }
  if (differing)
    return ::testing::AssertionFailure() << why.str() << "; " << differing << " elements differ";
  return ::testing::AssertionSuccess();
}

// Overwrites the strip's stored bytes in place, in the file's first directory. The length stays
// the same, so tags, offsets and the other strips are untouched and only decoding this strip is
// affected.
void corruptStrip(const std::string& path, uint32_t strip) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const uint64_t offset = TIFFGetStrileOffset(tif, strip);
  const uint64_t size = TIFFGetStrileByteCount(tif, strip);
  // The handle was needed only to locate the strip; it is closed before the file is reopened for
  // writing.
  TIFFClose(tif);
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  for (uint64_t i = 0; i < size; ++i) std::fputc(i % 3 ? 0xFF : 0x00, f);
  std::fclose(f);
}
