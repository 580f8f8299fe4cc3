// Hostile files: sizes that overflow, strips and tiles that do not match
// their tags, broken compressed data, directory chains that loop or point
// into pixel data, depths and sample counts no image has. Each one read
// whole, by a strided region and by one pixel must end in a clear error of
// the module or the host, or in a correct image; never in a crash, a hang, an
// open file, a scratch buffer left behind, or memory beyond what the result
// needs: each read may have the result's size (the colormap included), twice
// one strip or tile and 1 MiB, from the host and the same again for its
// scratch buffers.
//
// `ovlen_tests --write-hostile-files DIR` writes the table's files into DIR,
// with the requests of each read, for tools that run the command line over
// them (writeHostileFiles at the end).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "tests/support/call_resources.h"
#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/hostile_file_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/scratch_seam.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMiB = uint64_t(1) << 20;
// No read of the table may be given more than this, whatever its result
// would need: a file whose honest result is larger must fail cleanly.
constexpr uint64_t kLimitCap = 128 * kMiB;

const char* const kImage = "image";
// A strip or tile the read needs cannot be decoded: asked for zeros in its
// place, the read gives the image.
const char* const kDamaged = "ZELVAN:ovlen:damagedBlock";
const char* const kBadIndex = "ZELVAN:ovlen:invalidDirIndex";
const char* const kBadOffset = "ZELVAN:ovlen:invalidOffset";
const char* const kBadDepth = "ZELVAN:ovlen:unsupportedBitDepth";
const char* const kStripMemory = "ZELVAN:ovlen:strippedContig:memoryAllocation";
const char* const kTileMemory = "ZELVAN:ovlen:contig:memoryAllocation";

// ---------------------------------------------------------------------------
// What a case's file holds and how it is asked for.

// Pixels whose values a broken strip or tile leaves to what the reader's
// buffer held: rows from `row` on, in columns from `col` on.
struct Spoiled {
  uint64_t row = ~uint64_t(0);
  uint64_t col = 0;
  bool contains(uint64_t r, uint64_t c) const { return r >= row && c >= col; }
};

struct HostileFile {
  std::optional<double> index = 1.0;
  std::optional<double> offset;
  std::optional<HostImage> image;  // the whole image a correct read gives, if known
  Spoiled spoiled;
  std::vector<uint16_t> colormap;  // red, green, blue entries a correct read gives
  std::optional<double> photo;     // the "Photo" a correct read gives, if checked
};

using Build = HostileFile (*)(const std::string& path);

// The three reads of every file.
enum class Form { whole, strided, pixel };
const Form kForms[] = {Form::whole, Form::strided, Form::pixel};

struct HostileCase {
  const char* name;
  Build build;
  // The error identifier, or kImage, of the whole image, the strided region
  // and the one-pixel region.
  const char* whole;
  const char* strided;
  const char* pixel;
  std::vector<std::string> warnings = {};  // of every read that gives an image
};

const char* outcomeOf(const HostileCase& c, Form form) {
  return form == Form::whole ? c.whole : form == Form::strided ? c.strided : c.pixel;
}

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// ---------------------------------------------------------------------------
// The directory as libtiff sees it, for the sizes of the result and of one
// strip or tile. Empty when libtiff cannot select the directory.

struct LibtiffView {
  bool selected = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsPerSample = 1;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool rgba = false;
  uint64_t blockBytes = 0;
  uint64_t colormapBytes = 0;
};

LibtiffView describe(TIFF* tif, const HostileFile& f) {
  LibtiffView v;
  v.selected = f.offset ? TIFFSetSubDirectory(tif, static_cast<uint64_t>(*f.offset)) == 1
                        : TIFFSetDirectory(tif, static_cast<tdir_t>(*f.index - 1)) == 1;
  if (v.selected) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &v.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &v.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &v.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &v.sampleFormat);
    uint16_t photometric = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    v.rgba = photometric == PHOTOMETRIC_YCBCR || compression == COMPRESSION_OJPEG ||
             compression == COMPRESSION_JPEG;
    v.blockBytes =
        static_cast<uint64_t>(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    uint16_t *red, *green, *blue;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && v.bitsPerSample <= 24) {
      v.colormapBytes = (uint64_t(3) << v.bitsPerSample) * sizeof(uint16_t);
    }
  }
  return v;
}

LibtiffView viewOf(const std::string& path, const HostileFile& f) {
  const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  LibtiffView v;
  TIFF* tif = TIFFOpen(path.c_str(), "rh");
  if (tif) {
    v = describe(tif, f);
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(errors);
  TIFFSetWarningHandler(warnings);
  return v;
}

// ---------------------------------------------------------------------------
// The regions and memory limits of the reads.

const char* nameOf(Form form) {
  switch (form) {
    case Form::whole:
      return "whole";
    case Form::strided:
      return "strided";
    default:
      return "pixel";
  }
}

// Start 1 (0 for one row), about eight rows or columns, to the end.
IndexRange stridedRange(uint32_t extent) {
  IndexRange r;
  r.start = extent > 1 ? 1 : 0;
  r.incr = std::max<uint32_t>(2, extent / 8);
  r.last = extent == 0 ? 0 : r.start + (extent - 1 - r.start) / r.incr * r.incr;
  return r;
}

IndexRange pixelRange(uint32_t extent) {
  return IndexRange{extent / 3, 1, extent / 3};
}

IndexRange rangeOf(Form form, uint32_t extent) {
  switch (form) {
    case Form::whole:
      return IndexRange{0, 1, extent == 0 ? 0 : extent - 1};
    case Form::strided:
      return stridedRange(extent);
    default:
      return pixelRange(extent);
  }
}

uint64_t count(const IndexRange& r) {
  return (uint64_t(r.last) - r.start) / r.incr + 1;
}

size_t elementBytes(uint16_t bits) {
  return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
}

uint64_t saturatingMul(uint64_t a, uint64_t b) {
  uint64_t p = 0;
  return __builtin_mul_overflow(a, b, &p) ? ~uint64_t(0) : p;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > ~uint64_t(0) - b ? ~uint64_t(0) : a + b;
}

// The result's size plus twice one strip or tile plus 1 MiB, capped.
size_t memoryLimitFor(const LibtiffView& v, Form form) {
  uint64_t result = 0;
  if (v.selected) {
    const uint64_t planes = v.rgba ? std::min<uint16_t>(v.samplesPerPixel, 4) : v.samplesPerPixel;
    const uint64_t bytes = v.rgba ? 1 : elementBytes(v.bitsPerSample);
    result =
        saturatingMul(saturatingMul(count(rangeOf(form, v.height)), count(rangeOf(form, v.width))),
                      saturatingMul(planes, bytes));
    result = saturatingAdd(result, v.colormapBytes);
  }
  const uint64_t limit = saturatingAdd(saturatingAdd(result, saturatingMul(2, v.blockBytes)), kMiB);
  return static_cast<size_t>(std::min(limit, kLimitCap));
}

ReadRequest requestOf(const std::string& path, const HostileFile& f, const LibtiffView& v,
                      Form form) {
  ReadRequest request;
  request.filename = path;
  request.index = f.index;
  request.offset = f.offset;
  if (form != Form::whole) {
    const IndexRange rows = rangeOf(form, v.height);
    const IndexRange cols = rangeOf(form, v.width);
    const double stop = form == Form::strided ? INFINITY : double(rows.last);
    request.rows = RegionAxis{double(rows.start), double(rows.incr), stop};
    request.cols = RegionAxis{double(cols.start), double(cols.incr),
                              form == Form::strided ? INFINITY : double(cols.last)};
  }
  return request;
}

// The expected region, with the spoiled pixels taken from what was read.
HostImage expectedRegion(const HostileFile& f, const LibtiffView& v, Form form,
                         const HostImage& got) {
  const IndexRange rows = rangeOf(form, v.height);
  const IndexRange cols = rangeOf(form, v.width);
  HostImage want = sliceOf(*f.image, rows, cols);
  if (want.bytes.size() != got.bytes.size()) return want;
  const size_t w = want.elementSize();
  const uint64_t outRows = count(rows);
  const uint64_t outCols = count(cols);
  const uint64_t planes = want.bytes.size() / w / (outRows * outCols);
  for (uint64_t p = 0; p < planes; ++p) {
    for (uint64_t c = 0; c < outCols; ++c) {
      for (uint64_t r = 0; r < outRows; ++r) {
        if (!f.spoiled.contains(rows.start + r * rows.incr, cols.start + c * cols.incr)) continue;
        const size_t at = ((p * outCols + c) * outRows + r) * w;
        std::copy_n(got.bytes.begin() + at, w, want.bytes.begin() + at);
      }
    }
  }
  return want;
}

std::vector<size_t> expectedDims(const LibtiffView& v, Form form) {
  std::vector<size_t> dims = {
      count(rangeOf(form, v.height)), count(rangeOf(form, v.width)),
      v.rgba ? std::min<uint16_t>(v.samplesPerPixel, 4) : v.samplesPerPixel};
  if (dims[2] == 1) dims.pop_back();
  return dims;
}

bool isModuleOrHostError(const std::string& id) {
  return id.rfind("ZELVAN:ovlen:", 0) == 0 || id.rfind("host:", 0) == 0;
}

// ---------------------------------------------------------------------------
// Files.

std::vector<uint8_t> tinyStrip() {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
  return bytes;
}

// An 8-bit single-sample image of one value.
HostImage uniformImage(uint32_t width, uint32_t height, uint8_t value) {
  HostImage image;
  image.classId = zuClassUint8;
  image.dims = {height, width};
  image.bytes.assign(size_t(width) * height, value);
  return image;
}

HostileFile writeRaw(const std::string& path, const RawIfd& ifd) {
  writeRawTiff(path, {ifd});
  return HostileFile{};
}

RawIfd tiledIfd(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileLength,
                std::vector<std::vector<uint8_t>> tiles) {
  RawIfd ifd;
  ifd.tiled = true;
  ifd.set(longEntry(256, {width}))
      .set(longEntry(257, {height}))
      .set(shortEntry(258, {8}))
      .set(shortEntry(262, {1}))
      .set(shortEntry(277, {1}))
      .set(longEntry(322, {tileWidth}))
      .set(longEntry(323, {tileLength}));
  ifd.strips = std::move(tiles);
  return ifd;
}

// An 8-bit image of `height` rows in strips of `rowsPerStrip`, its samples
// numbered, and the whole image a correct read gives.
RawIfd numberedStrips(uint32_t width, uint32_t height, uint32_t rowsPerStrip, HostImage* image) {
  RawIfd ifd = basicIfd(width, height, 8, {});
  ifd.set(longEntry(278, {rowsPerStrip}));
  ifd.strips.clear();
  TiffImage fixture;
  fixture.width = width;
  fixture.height = height;
  fillPattern(fixture, 3);
  for (uint32_t row = 0; row < height; row += rowsPerStrip) {
    std::vector<uint8_t> strip;
    for (uint32_t r = row; r < std::min(height, row + rowsPerStrip); ++r) {
      for (uint32_t c = 0; c < width; ++c) strip.push_back(uint8_t(fixture.sample(r, c, 0)));
    }
    ifd.strips.push_back(strip);
  }
  if (image) *image = expectedImage(fixture);
  return ifd;
}

// Where one tag's entry of the first directory of a little-endian classic
// TIFF keeps its values.
struct TagValues {
  uint16_t type = 0;
  uint32_t count = 0;
  size_t at = 0;  // file position of the first value
};

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

void put32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::optional<TagValues> findTag(const std::vector<uint8_t>& b, uint16_t tag) {
  const size_t ifd = get32(b, 4);
  const size_t entries = b[ifd] | b[ifd + 1] << 8;
  for (size_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if ((b[e] | b[e + 1] << 8) != tag) continue;
    TagValues v;
    v.type = uint16_t(b[e + 2] | b[e + 3] << 8);
    v.count = get32(b, e + 4);
    const size_t size = v.type == kRawShort ? 2 : 4;
    v.at = size * v.count <= 4 ? e + 8 : get32(b, e + 8);
    return v;
  }
  return std::nullopt;
}

enum class Damage { truncated, corrupt };

// Breaks the last strip or tile of the first directory of a file libtiff
// wrote: its byte count halved, or its bytes from a quarter on overwritten.
void damageLastBlock(const std::string& path, bool tiled, Damage damage) {
  std::vector<uint8_t> b = readBytes(path);
  const auto offsets = findTag(b, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
  const auto counts = findTag(b, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_TRUE(offsets && counts);
  const size_t last = counts->count - 1;
  auto valueAt = [&](const TagValues& t) {
    return t.type == kRawShort ? uint32_t(b[t.at + 2 * last] | b[t.at + 2 * last + 1] << 8)
                               : get32(b, t.at + 4 * last);
  };
  const uint32_t offset = valueAt(*offsets);
  const uint32_t bytes = valueAt(*counts);
  if (damage == Damage::truncated) {
    if (counts->type == kRawShort) {
      b[counts->at + 2 * last] = uint8_t(bytes / 2);
      b[counts->at + 2 * last + 1] = uint8_t(bytes / 2 >> 8);
    } else {
      put32At(b, counts->at + 4 * last, bytes / 2);
    }
  } else {
    for (uint32_t i = bytes / 4; i < bytes; ++i) b[offset + i] = uint8_t(i * 151 + 7);
  }
  writeBytes(path, b);
}

template <uint16_t Compression, bool Tiled, Damage Hurt>
HostileFile damagedCompressed(const std::string& path) {
  TiffImage image;
  image.width = 40;
  image.height = 32;
  image.compression = Compression;
  if (Tiled) {
    image.tileWidth = image.tileLength = 16;  // 3 × 2 tiles, the last one at (32, 16)
  } else {
    image.rowsPerStrip = 8;  // 4 strips, the last one rows 24 to 31
  }
  if (Compression == COMPRESSION_JPEG) {
    image.samplesPerPixel = 3;
    image.photometric = PHOTOMETRIC_RGB;
  }
  fillPattern(image, 5);
  writeTiff(path, image);
  HostileFile f;
  if (Compression == COMPRESSION_JPEG) {
    // Lossy: a correct read of the damaged file matches a read of the intact one.
    HostCallResult clean = readTiff(requestFor(path));
    EXPECT_TRUE(succeeded(clean));
    if (clean.ok) f.image = hostImageOf(clean.results[0].get());
  } else {
    f.image = expectedImage(image, ReadKind::wholeImage);
  }
  f.spoiled = Tiled ? Spoiled{16, 32} : Spoiled{24, 0};
  damageLastBlock(path, Tiled, Hurt);
  return f;
}

// Numbered strips of 16 rows without StripByteCounts: the tag that
// buildRawTiff adds, the last of the directory, is renamed to an unknown
// private tag, which keeps the entries in order.
template <uint32_t RowsPerStrip>
HostileFile withoutByteCounts(const std::string& path) {
  HostileFile f;
  RawTiff file = buildRawTiff({numberedStrips(6, 16, RowsPerStrip, &f.image.emplace())});
  const size_t ifd = file.ifdOffsets[0];
  const size_t entries = file.bytes[ifd] | file.bytes[ifd + 1] << 8;
  const size_t last = ifd + 2 + 12 * (entries - 1);
  EXPECT_EQ(file.bytes[last] | file.bytes[last + 1] << 8, TIFFTAG_STRIPBYTECOUNTS);
  file.bytes[last] = 0xE8;  // 65000
  file.bytes[last + 1] = 0xFD;
  writeBytes(path, file.bytes);
  return f;
}

// Two small directories, the second chained back to the first; the image a
// correct read of the second gives.
HostileFile directoryLoop(const std::string& path) {
  HostileFile f;
  RawIfd first = numberedStrips(4, 3, 3, nullptr);
  RawIfd second = numberedStrips(5, 2, 2, &f.image.emplace());
  RawTiff file = buildRawTiff({first, second});
  const size_t last = file.ifdOffsets.back();
  const size_t entries = file.bytes[last] | file.bytes[last + 1] << 8;
  put32At(file.bytes, last + 2 + 12 * entries, file.ifdOffsets.front());
  writeBytes(path, file.bytes);
  return f;
}

template <int Index>
HostileFile directoryLoopAt(const std::string& path) {
  HostileFile f = directoryLoop(path);
  f.index = Index;
  return f;
}

// A directory whose SubIFD entry points at `target` (computed from the file
// without it), selected by that offset.
enum class SubIfdTarget { pixelData, pastTheEnd };

template <SubIfdTarget Target>
HostileFile subIfdAt(const std::string& path) {
  std::vector<uint8_t> pixels(4096);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  RawIfd ifd = basicIfd(64, 64, 8, pixels);
  ifd.set(longEntry(TIFFTAG_SUBIFD, {0}));
  const RawTiff probe = buildRawTiff({ifd});
  const uint32_t target = Target == SubIfdTarget::pixelData
                              ? probe.stripOffsets[0][0] + 256
                              : static_cast<uint32_t>(probe.bytes.size() + 4096);
  ifd.set(longEntry(TIFFTAG_SUBIFD, {target}));
  writeRawTiff(path, {ifd});
  HostileFile f;
  f.index.reset();
  f.offset = target;
  return f;
}

// A palette image of `Bits` bits per sample with a colormap of 2^Bits
// entries per colour, as libtiff requires for the tag to count, up to 24
// bits. Above 24 bits libtiff ignores the tag whatever its count, and it
// gets 256 entries per colour.
template <uint16_t Bits>
HostileFile paletteOfDepth(const std::string& path) {
  const uint32_t n = Bits <= 24 ? uint32_t(1) << Bits : 256;
  std::vector<uint16_t> map(uint64_t(3) * n);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  RawEntry colormap{TIFFTAG_COLORMAP, kRawShort, static_cast<uint32_t>(map.size()), {}};
  colormap.value.resize(map.size() * 2);
  for (size_t i = 0; i < map.size(); ++i) {
    colormap.value[2 * i] = uint8_t(map[i]);
    colormap.value[2 * i + 1] = uint8_t(map[i] >> 8);
  }
  TiffImage fixture;
  fixture.width = 3;
  fixture.height = 2;
  fixture.bitsPerSample = Bits;
  fillPattern(fixture, 9);
  std::vector<uint8_t> strip;
  for (uint32_t r = 0; r < fixture.height; ++r) {
    // Rows of 3 samples, packed from the most significant bit, padded to a byte.
    std::vector<uint8_t> row((fixture.width * Bits + 7) / 8, 0);
    uint64_t bit = 0;
    for (uint32_t c = 0; c < fixture.width; ++c) {
      for (int b = Bits - 1; b >= 0; --b, ++bit) {
        if ((fixture.sample(r, c, 0) >> b) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
      }
    }
    strip.insert(strip.end(), row.begin(), row.end());
  }
  RawIfd ifd = basicIfd(fixture.width, fixture.height, Bits, strip);
  ifd.set(shortEntry(262, {PHOTOMETRIC_PALETTE})).set(std::move(colormap));
  writeRawTiff(path, {ifd});
  HostileFile f;
  f.image = expectedImage(fixture);
  if (Bits <= 24) {
    f.colormap = map;
  } else {
    f.photo = PHOTOMETRIC_MINISBLACK;
  }
  return f;
}

// ---------------------------------------------------------------------------
// The table. Each comment says what libtiff makes of the file; the outcomes
// follow from it.

const HostileCase kCases[] = {
    // --- Dimensions of 2^32 - 1 with 64 bytes of data.
    // libtiff takes the stripped directories of one wide row or one tall
    // column; they are one strip of 4 GiB (too large to be chopped into
    // smaller ones), which holds 64 bytes. The whole image would be 4 GiB;
    // a region needs the strip decoded, and no machine gives the buffer.
    {"width_max_strips",
     [](const std::string& p) { return writeRaw(p, basicIfd(kMax32, 1, 8, tinyStrip())); },
     "host:outOfMemory", kStripMemory, kStripMemory},
    {"height_max_strips",
     [](const std::string& p) { return writeRaw(p, basicIfd(1, kMax32, 8, tinyStrip())); },
     "host:outOfMemory", kStripMemory, kStripMemory},
    // Both: libtiff's strip size overflows ("Integer overflow"), and it
    // refuses the directory ("Cannot handle zero strip size").
    {"both_max_strips",
     [](const std::string& p) { return writeRaw(p, basicIfd(kMax32, kMax32, 8, tinyStrip())); },
     kBadIndex, kBadIndex, kBadIndex},
    // Tiled, libtiff's count of tiles across or down overflows to 0, and it
    // refuses the directory ("Cannot handle zero number of tiles").
    {"width_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(kMax32, 16, 65536, 16, {tinyStrip()}));
     },
     kBadIndex, kBadIndex, kBadIndex},
    {"height_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(16, kMax32, 16, 65536, {tinyStrip()}));
     },
     kBadIndex, kBadIndex, kBadIndex},
    {"both_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(kMax32, kMax32, 65536, 65536, {tinyStrip()}));
     },
     kBadIndex, kBadIndex, kBadIndex},
    // Just below the overflow libtiff takes a tiled directory 2^32 - 2^17
    // wide: 65534 tiles of 1 MiB, of which one is listed (libtiff fills the
    // tile tables up with zeros). A region reads its tiles, the unlisted ones
    // failing to decode.
    {"width_near_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(kMax32 - 131071, 16, 65536, 16, {tinyStrip()}));
     },
     "host:outOfMemory", kDamaged, kDamaged},
    {"height_near_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(16, kMax32 - 131071, 16, 65536, {tinyStrip()}));
     },
     "host:outOfMemory", kDamaged, kDamaged},

    // --- Strips and tiles of 4 GiB.
    // A compressed strip is never chopped: a region needs a 4 GiB buffer.
    {"strip_over_4gib_packbits",
     [](const std::string& p) {
       return writeRaw(p, basicIfd(65536, 65536, 8, tinyStrip()).set(shortEntry(259, {32773})));
     },
     "host:outOfMemory", kStripMemory, kStripMemory},
    // An uncompressed one is chopped by libtiff into strips of one row of
    // 64 KiB, so regions read.
    {"strip_over_4gib_uncompressed",
     [](const std::string& p) { return writeRaw(p, basicIfd(65536, 65536, 8, tinyStrip())); },
     "host:outOfMemory", kDamaged, kDamaged},
    {"tile_over_4gib",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(65536, 65536, 65536, 65536, {tinyStrip()}));
     },
     "host:outOfMemory", kTileMemory, kTileMemory},

    // TileDepth: libtiff takes all ones for "the whole depth" (a depth of
    // 1 here), and refuses 0 ("Cannot handle zero number of tiles").
    {"tile_depth_max",
     [](const std::string& p) {
       HostileFile f = writeRaw(p, tiledIfd(16, 16, 16, 16, {std::vector<uint8_t>(256, 7)})
                                       .set(longEntry(32998, {kMax32})));
       f.image = uniformImage(16, 16, 7);
       return f;
     },
     kImage, kImage, kImage},
    {"tile_depth_zero",
     [](const std::string& p) {
       return writeRaw(
           p, tiledIfd(16, 16, 16, 16, {std::vector<uint8_t>(256, 7)}).set(longEntry(32998, {0})));
     },
     kBadIndex, kBadIndex, kBadIndex},

    // JPEG-compressed: libtiff takes the directories. The RGBA raster of one
    // strip of a wide row, or of one tile of 4 GiB pixels, cannot be had.
    {"jpeg_width_max_strips",
     [](const std::string& p) {
       return writeRaw(p, basicIfd(kMax32, 16, 8, tinyStrip(), 3)
                              .set(shortEntry(259, {COMPRESSION_JPEG}))
                              .set(shortEntry(262, {PHOTOMETRIC_RGB})));
     },
     "host:outOfMemory", "ZELVAN:ovlen:rgbaStrip:memoryAllocation",
     "ZELVAN:ovlen:rgbaStrip:memoryAllocation"},
    {"jpeg_tile_over_4gib",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(65536, 65536, 65536, 65536, {tinyStrip()})
                              .set(shortEntry(259, {COMPRESSION_JPEG})));
     },
     "host:outOfMemory", "ZELVAN:ovlen:rgbaTile:memoryAllocation",
     "ZELVAN:ovlen:rgbaTile:memoryAllocation"},

    // --- RowsPerStrip and tile sizes of 0 and 1.
    // libtiff refuses RowsPerStrip 0 ("Bad value 0"), and with it the
    // directory.
    {"rows_per_strip_zero",
     [](const std::string& p) {
       return writeRaw(p, numberedStrips(6, 5, 5, nullptr).set(longEntry(278, {0})));
     },
     kBadIndex, kBadIndex, kBadIndex},
    // One row per strip is an ordinary file.
    {"rows_per_strip_one",
     [](const std::string& p) {
       HostileFile f;
       writeRawTiff(p, {numberedStrips(6, 5, 1, &f.image.emplace())});
       return f;
     },
     kImage, kImage, kImage},
    // libtiff counts no tiles in a directory with a tile size of 0 and
    // refuses it ("Cannot handle zero number of tiles").
    {"tile_width_zero",
     [](const std::string& p) { return writeRaw(p, tiledIfd(16, 16, 0, 16, {tinyStrip()})); },
     kBadIndex, kBadIndex, kBadIndex},
    {"tile_length_zero",
     [](const std::string& p) { return writeRaw(p, tiledIfd(16, 16, 16, 0, {tinyStrip()})); },
     kBadIndex, kBadIndex, kBadIndex},
    // Tiles of one pixel: libtiff warns ("Nonstandard tile width 1") and
    // reads them.
    {"tile_one_by_one",
     [](const std::string& p) {
       HostileFile f;
       TiffImage image;
       image.width = 5;
       image.height = 4;
       fillPattern(image, 4);
       std::vector<std::vector<uint8_t>> tiles;
       for (uint32_t r = 0; r < image.height; ++r) {
         for (uint32_t c = 0; c < image.width; ++c)
           tiles.push_back({uint8_t(image.sample(r, c, 0))});
       }
       writeRawTiff(p, {tiledIfd(5, 4, 1, 1, tiles)});
       f.image = expectedImage(image);
       return f;
     },
     kImage, kImage, kImage},

    // --- Strip tables that do not match the number of strips.
    // Too few: libtiff warns ("Incorrect count for StripOffsets; tag
    // ignored") but keeps the entries it has and fills up with zeros. The
    // unlisted strips fail to decode; their rows keep what the buffer held.
    {"fewer_strip_offsets",
     [](const std::string& p) {
       HostileFile f;
       RawIfd ifd = numberedStrips(6, 16, 4, &f.image.emplace());
       ifd.strips.resize(2);  // strips 2 and 3 (rows 8 to 15) are not listed
       writeRawTiff(p, {ifd});
       f.spoiled = Spoiled{8, 0};
       return f;
     },
     kDamaged, kDamaged, kImage},
    // Too many: libtiff uses the first ones.
    {"more_strip_offsets",
     [](const std::string& p) {
       HostileFile f;
       RawIfd ifd = numberedStrips(6, 16, 4, &f.image.emplace());
       ifd.strips.push_back(std::vector<uint8_t>(24, 0xEE));
       ifd.strips.push_back(std::vector<uint8_t>(24, 0xDD));
       writeRawTiff(p, {ifd});
       return f;
     },
     kImage, kImage, kImage},
    // Byte counts for only the first two of four strips: libtiff fills up
    // with zeros, and the last two strips fail to decode.
    {"fewer_strip_byte_counts",
     [](const std::string& p) {
       HostileFile f;
       RawIfd ifd = numberedStrips(6, 16, 4, &f.image.emplace());
       writeRawTiff(p, {ifd.set(longEntry(TIFFTAG_STRIPBYTECOUNTS, {24, 24}))});
       f.spoiled = Spoiled{8, 0};
       return f;
     },
     // libtiff reads an uncompressed strip whole from its offset, whatever its
     // byte count says.
     kImage, kImage, kImage},
    // libtiff estimates the byte count of a single strip from the image size.
    {"strip_byte_counts_missing_one_strip", withoutByteCounts<16>, kImage, kImage, kImage},
    // Several strips without byte counts: libtiff refuses the directory.
    {"strip_byte_counts_missing_four_strips", withoutByteCounts<4>, kBadIndex, kBadIndex,
     kBadIndex},

    // --- Broken compressed data in the last strip or tile.
    // libtiff (and libjpeg) report the decoding errors, which the module
    // captures and does not raise; the broken block's pixels get what the
    // decoder left in the buffer, all other pixels are read intact.
    {"lzw_strip_truncated", damagedCompressed<COMPRESSION_LZW, false, Damage::truncated>, kDamaged,
     kDamaged, kImage},
    {"lzw_strip_corrupt", damagedCompressed<COMPRESSION_LZW, false, Damage::corrupt>, kDamaged,
     kDamaged, kImage},
    {"lzw_tile_truncated", damagedCompressed<COMPRESSION_LZW, true, Damage::truncated>, kDamaged,
     kDamaged, kImage},
    {"lzw_tile_corrupt", damagedCompressed<COMPRESSION_LZW, true, Damage::corrupt>, kDamaged,
     kDamaged, kImage},
    {"deflate_strip_truncated",
     damagedCompressed<COMPRESSION_ADOBE_DEFLATE, false, Damage::truncated>, kDamaged, kDamaged,
     kImage},
    {"deflate_strip_corrupt", damagedCompressed<COMPRESSION_ADOBE_DEFLATE, false, Damage::corrupt>,
     kDamaged, kDamaged, kImage},
    {"deflate_tile_truncated",
     damagedCompressed<COMPRESSION_ADOBE_DEFLATE, true, Damage::truncated>, kDamaged, kDamaged,
     kImage},
    {"deflate_tile_corrupt", damagedCompressed<COMPRESSION_ADOBE_DEFLATE, true, Damage::corrupt>,
     kDamaged, kDamaged, kImage},
    {"packbits_strip_truncated", damagedCompressed<COMPRESSION_PACKBITS, false, Damage::truncated>,
     kDamaged, kDamaged, kImage},
    {"packbits_strip_corrupt", damagedCompressed<COMPRESSION_PACKBITS, false, Damage::corrupt>,
     kImage, kImage, kImage},
    {"packbits_tile_truncated", damagedCompressed<COMPRESSION_PACKBITS, true, Damage::truncated>,
     kDamaged, kDamaged, kImage},
    {"packbits_tile_corrupt", damagedCompressed<COMPRESSION_PACKBITS, true, Damage::corrupt>,
     kImage, kImage, kImage},
    {"jpeg_strip_truncated", damagedCompressed<COMPRESSION_JPEG, false, Damage::truncated>, kImage,
     kImage, kImage},
    {"jpeg_strip_corrupt", damagedCompressed<COMPRESSION_JPEG, false, Damage::corrupt>, kDamaged,
     kDamaged, kImage},
    {"jpeg_tile_truncated", damagedCompressed<COMPRESSION_JPEG, true, Damage::truncated>, kImage,
     kImage, kImage},
    {"jpeg_tile_corrupt", damagedCompressed<COMPRESSION_JPEG, true, Damage::corrupt>, kDamaged,
     kDamaged, kImage},

    // --- SubIFD offsets into pixel data and past the end of the file.
    // libtiff parses the pixel bytes as a directory of unknown tags out of
    // order and refuses it (it lacks ImageLength); past the end it cannot
    // read the directory's entry count.
    {"subifd_into_pixel_data", subIfdAt<SubIfdTarget::pixelData>, kBadOffset, kBadOffset,
     kBadOffset},
    {"subifd_past_the_end", subIfdAt<SubIfdTarget::pastTheEnd>, kBadOffset, kBadOffset, kBadOffset},

    // --- A chain of two directories whose second leads back to the first.
    // libtiff reads both, then sees the loop ("IFD looping to directory 0")
    // and finds no third.
    {"directory_loop_index_2", directoryLoopAt<2>, kImage, kImage, kImage},
    {"directory_loop_index_3", directoryLoopAt<3>, kBadIndex, kBadIndex, kBadIndex},
    {"directory_loop_index_65536", directoryLoopAt<65536>, kBadIndex, kBadIndex, kBadIndex},

    // --- Bits per sample no image has.
    // 0: libtiff computes a scanline of no bytes and refuses the directory
    // ("Cannot handle zero scanline size").
    {"bits_per_sample_0",
     [](const std::string& p) { return writeRaw(p, basicIfd(6, 4, 0, tinyStrip())); }, kBadIndex,
     kBadIndex, kBadIndex},
    // libtiff takes 33 and 65535; the module refuses them.
    {"bits_per_sample_33",
     [](const std::string& p) { return writeRaw(p, basicIfd(6, 4, 33, tinyStrip())); }, kBadDepth,
     kBadDepth, kBadDepth},
    {"bits_per_sample_65535",
     [](const std::string& p) { return writeRaw(p, basicIfd(6, 4, 65535, tinyStrip())); },
     kBadDepth, kBadDepth, kBadDepth},

    // --- Samples per pixel of 0 and 65535.
    // libtiff refuses 0 ("Bad value 0"), and with it the directory.
    {"samples_per_pixel_0",
     [](const std::string& p) {
       return writeRaw(p, basicIfd(6, 4, 8, tinyStrip()).set(shortEntry(277, {0})));
     },
     kBadIndex, kBadIndex, kBadIndex},
    // libtiff takes 65535 (with all but one of them extra samples) and, the
    // one strip's 64 bytes being too few, estimates its byte count. The
    // image reads, of whatever bytes follow the strip in the file.
    {"samples_per_pixel_65535",
     [](const std::string& p) {
       return writeRaw(p, basicIfd(4, 2, 8, tinyStrip()).set(shortEntry(277, {65535})));
     },
     kDamaged, kDamaged, kDamaged},

    // --- Colormaps of more than 16 bits per sample.
    // libtiff takes a colormap of 3 × 2^bits entries up to 24 bits; the
    // colormap result holds them all (768 KiB and 96 MiB).
    {"colormap_17_bits", paletteOfDepth<17>, kImage, kImage, kImage},
    {"colormap_24_bits", paletteOfDepth<24>, kImage, kImage, kImage},
    // Above 24 bits libtiff ignores the colormap ("Ignoring ColorMap because
    // BitsPerSample=25>24") and, the palette image being without one, takes
    // it for MinIsBlack: no colormap, no warning, "Photo" 1.
    {"colormap_25_bits", paletteOfDepth<25>, kImage, kImage, kImage},

    // --- ImageDepth of 2^32 - 1.
    // Stripped, libtiff takes it and the first slice is read, with the
    // module's warning. Tiled, libtiff's count of tiles in depth overflows
    // to 0 and it refuses the directory.
    {"image_depth_max_strips",
     [](const std::string& p) {
       HostileFile f;
       RawIfd ifd = numberedStrips(6, 5, 2, &f.image.emplace());
       writeRawTiff(p, {ifd.set(longEntry(32997, {kMax32}))});
       return f;
     },
     kImage,
     kImage,
     kImage,
     {"ZELVAN:ovlen:zDepthIgnored"}},
    {"image_depth_max_tiles",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(16, 16, 16, 16, {std::vector<uint8_t>(256, 7)})
                              .set(longEntry(32997, {kMax32})));
     },
     kBadIndex, kBadIndex, kBadIndex},
};

// Files the module once read wrongly; each comment says what went wrong.
const HostileCase kOnceFaulty[] = {
    // The whole-image reader of tiled 8-bit and 32-bit float images used to
    // decode into a temporary array widened to whole tiles and crop it into
    // the result, so for an image whose tiles reach past its edges the read
    // needed the result twice over, or many times over (tiles much wider than
    // the image), and failed with host:outOfMemory where a region of the same
    // pixels read. It now places tiles straight into the result.
    // A column of 4096 pixels in tiles 4096 wide and 16 long: 256 tiles of
    // 64 KiB each hold 4 KiB of image.
    {"tall_image_wide_tiles",
     [](const std::string& p) {
       HostileFile f;
       TiffImage image;
       image.width = 1;
       image.height = 4096;
       image.tileWidth = 4096;
       image.tileLength = 16;
       fillPattern(image, 6);
       writeTiff(p, image);
       f.image = expectedImage(image);
       return f;
     },
     kImage, kImage, kImage},
    // An ordinary tiled image whose tiles reach past its right and bottom
    // edges.
    {"tiles_past_the_edges",
     [](const std::string& p) {
       HostileFile f;
       TiffImage image;
       image.width = 1100;
       image.height = 1000;
       image.tileWidth = image.tileLength = 256;
       fillPattern(image, 7);
       writeTiff(p, image);
       f.image = expectedImage(image);
       return f;
     },
     kImage, kImage, kImage},

    // The colour-converting readers sized their raster as 4 bytes a pixel
    // of a tile, or of a strip, in 64 bits without checking the product:
    // tiles of 2^31 × 2^31 pixels (libtiff takes them), or strips of 2^31
    // rows of 2^31 pixels, made it 2^64 bytes, which wrapped to 0, and the
    // one-byte buffer crashed the read. Such a raster gives the reader's
    // memory error.
    {"jpeg_tile_raster_of_2_64_bytes",
     [](const std::string& p) {
       return writeRaw(p, tiledIfd(16, 16, 0x80000000u, 0x80000000u, {tinyStrip()})
                              .set(shortEntry(259, {COMPRESSION_JPEG})));
     },
     "ZELVAN:ovlen:rgbaTile:memoryAllocation", "ZELVAN:ovlen:rgbaTile:memoryAllocation",
     "ZELVAN:ovlen:rgbaTile:memoryAllocation"},
    {"jpeg_strip_raster_of_2_64_bytes",
     [](const std::string& p) {
       return writeRaw(p, basicIfd(0x80000000u, 0x80000000u, 8, tinyStrip())
                              .set(shortEntry(259, {COMPRESSION_JPEG}))
                              .set(longEntry(278, {kMax32})));
     },
     "host:outOfMemory", "ZELVAN:ovlen:rgbaStrip:memoryAllocation",
     "ZELVAN:ovlen:rgbaStrip:memoryAllocation"},
};

class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, ReadCleanlyOrFailClearly) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string(c.name) + ".tif");
  const HostileFile f = c.build(path);
  const LibtiffView view = viewOf(path, f);
  // A read that fails on a damaged block is read again asking for zeros in
  // its place, and must then give the image.
  for (const bool zeros : {false, true}) {
    for (Form form : kForms) {
      SCOPED_TRACE(std::string(nameOf(form)) + (zeros ? ", damaged blocks as zeros" : ""));
      const char* expected = outcomeOf(c, form);
      if (zeros && expected != kDamaged) continue;
      if (zeros) expected = kImage;
      HostCallOptions options = quietOptions();
      options.memoryLimit = memoryLimitFor(view, form);
      const Resources before;
      HostCallResult result;
      {
        ScratchSizeLimit scratch(options.memoryLimit);
        ReadRequest request = requestOf(path, f, view, form);
        if (zeros) request.damaged = "zero";
        result = readTiff(request, options);
      }
      if (!result.ok) {
        EXPECT_TRUE(isModuleOrHostError(result.error.id)) << result.error.id;
        EXPECT_FALSE(result.error.message.empty());
      }
      if (std::string(expected) != kImage) {
        EXPECT_FALSE(result.ok) << "expected " << expected;
        EXPECT_EQ(result.error.id, expected) << result.error.message;
      } else {
        ASSERT_TRUE(succeeded(result));
        if (zeros) {
          EXPECT_FALSE(warningIds(result).empty());
          for (const std::string& id : warningIds(result)) {
            EXPECT_EQ(id, "ZELVAN:ovlen:damagedBlockZeroed");
          }
        } else {
          EXPECT_EQ(warningIds(result), c.warnings);
        }
        const HostImage got = hostImageOf(result.results[0].get());
        EXPECT_EQ(got.dims, expectedDims(view, form));
        if (view.rgba) {
          EXPECT_EQ(got.classId, zuClassUint8);
        } else {
          EXPECT_EQ(got.classId, expectedClass(view.bitsPerSample, view.sampleFormat));
        }
        if (f.image) {
          EXPECT_TRUE(sameImage(got, expectedRegion(f, view, form, got)));
        }
        if (!f.colormap.empty()) {
          const HostImage map = hostImageOf(result.results[1].get());
          ASSERT_EQ(map.bytes.size(), f.colormap.size() * 2);
          EXPECT_TRUE(std::equal(f.colormap.begin(), f.colormap.end(),
                                 reinterpret_cast<const uint16_t*>(map.bytes.data())));
        }
        if (f.photo) {
          EXPECT_EQ(zuGetScalar(zuGetField_730(result.results[2].get(), 0, "Photo")), *f.photo);
        }
      }
      result.results.clear();
      EXPECT_TRUE(before.unchanged());
    }
  }
}

// The host's memory limit bounds the readers' scratch buffers too (they are
// call memory), also in the module as the host loads it. A 16 × 16
// JPEG-compressed image in one tile of 8192 × 8192 pixels, asked for one
// pixel under a limit of 1 MiB, gets a raster of 256 MiB, which libtiff fills
// all of (so a file of 200 bytes could make a host touch gigabytes with
// larger tiles). The raster counts against the limit and the read fails with
// the reader's memory error.
TEST(ScratchBuffers, CountAgainstTheHostsMemoryLimit) {
  std::string error;
  vopEntryPoint entry = loadModule(OVLEN_MODULE_PATH, &error);
  ASSERT_NE(entry, nullptr) << error;
  TempDir dir;
  const std::string path = dir.file("big_tile.tif");
  writeRawTiff(
      path, {tiledIfd(16, 16, 8192, 8192, {tinyStrip()}).set(shortEntry(259, {COMPRESSION_JPEG}))});
  ReadRequest request = requestFor(path);
  request.rows = request.cols = RegionAxis{5, 1, 5};
  HostCallOptions options = quietOptions();
  options.memoryLimit = kMiB;
  const size_t fds = openFdCount();
  HostCallResult result = hostCall(entry, {buildRequest(request).get()}, options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.id, "ZELVAN:ovlen:rgbaTile:memoryAllocation");
  EXPECT_EQ(openFdCount(), fds);
}

std::string regionArgument(const IndexRange& r, bool toTheEnd) {
  std::ostringstream s;
  s << r.start << ":" << r.incr << ":";
  if (toTheEnd) {
    s << "inf";
  } else {
    s << r.last;
  }
  return s.str();
}

std::string caseName(const ::testing::TestParamInfo<HostileCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(OnceFaulty, HostileFiles, ::testing::ValuesIn(kOnceFaulty), caseName);

}  // namespace

// The command line of each read, one line per read: the case, the read, the
// outcome the table expects, the file, then the arguments, tab-separated.
bool writeHostileFiles(const std::string& dir) {
  std::ofstream reads(dir + "/reads.tsv", std::ios::trunc);
  if (!reads) return false;
  for (const HostileCase& c : kCases) {
    const std::string path = dir + "/" + c.name + ".tif";
    const HostileFile f = c.build(path);
    const LibtiffView view = viewOf(path, f);
    for (Form form : kForms) {
      const char* expected = outcomeOf(c, form);
      reads << c.name << "\t" << nameOf(form) << "\t" << expected << "\t" << path;
      if (f.offset) {
        reads << "\t--offset\t" << static_cast<uint64_t>(*f.offset);
      } else {
        reads << "\t--index\t" << *f.index;
      }
      if (form != Form::whole) {
        const bool toTheEnd = form == Form::strided;
        reads << "\t--rows\t" << regionArgument(rangeOf(form, view.height), toTheEnd)
              << "\t--cols\t" << regionArgument(rangeOf(form, view.width), toTheEnd);
      }
      reads << "\t--memory-limit\t" << memoryLimitFor(view, form) << "\n";
    }
  }
  reads.close();
  return !reads.fail();
}
