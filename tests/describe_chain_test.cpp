// The describe entry with "chain": every directory from the selected one to
// the end of its chain, in one pass, each described exactly as a request for
// it alone describes it; a chain that cannot be followed to its end stops
// with a warning and keeps what came before.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "support/directory_read_log.h"
#include "support/fixture_writer.h"
#include "support/module_call.h"
#include "support/raw_tiff.h"
#include "support/temp_dir.h"

namespace {

HostCallResult describe(ReadRequest request, bool chain) {
  request.chain = chain;
  ArrayPtr input = buildRequest(request);
  HostCallOptions options = quietOptions();
  options.resultCount = 2;
  return hostCall(ovlenDescribeFunction, {input.get()}, options);
}

// An array as text: class, dimensions and element bytes, struct fields by
// name; equal texts are equal arrays (NaN included).
std::string dump(const zuArray* a) {
  if (!a) return "null";
  std::ostringstream out;
  out << zuClassName(zuGetClassID(a)) << "[";
  for (size_t d = 0; d < zuGetNumberOfDimensions_730(a); ++d) out << a->get_dimensions()[d] << ",";
  out << "]";
  if (zuIsStruct(a)) {
    for (size_t e = 0; e < zuGetNumberOfElements(a); ++e) {
      for (int f = 0; f < zuGetNumberOfFields(a); ++f) {
        const char* name = zuGetFieldNameByNumber(a, f);
        out << " " << name << "=" << dump(zuGetField_730(a, e, name));
      }
    }
    return out.str();
  }
  const auto* bytes = static_cast<const unsigned char*>(zuGetData(a));
  for (size_t i = 0; i < zuGetNumberOfElements(a) * zuGetElementSize(a); ++i) {
    out << " " << int(bytes[i]);
  }
  return out.str();
}

// Element `element` of the chain's description, field by field, as the
// description of that directory alone would hold it: without "colormap",
// and with that request's "directories".
std::string elementDump(const zuArray* chain, size_t element, double directories) {
  std::ostringstream out;
  for (int f = 0; f < zuGetNumberOfFields(chain); ++f) {
    const std::string name = zuGetFieldNameByNumber(chain, f);
    if (name == "colormap") continue;
    out << name << "=";
    if (name == "directories") {
      out << directories;
    } else {
      out << dump(zuGetField_730(chain, element, name.c_str()));
    }
    out << "\n";
  }
  return out.str();
}

std::string singleDump(const zuArray* description) {
  std::ostringstream out;
  for (int f = 0; f < zuGetNumberOfFields(description); ++f) {
    const std::string name = zuGetFieldNameByNumber(description, f);
    out << name << "=";
    if (name == "directories") {
      out << zuGetScalar(zuGetField_730(description, 0, "directories"));
    } else {
      out << dump(zuGetField_730(description, 0, name.c_str()));
    }
    out << "\n";
  }
  return out.str();
}

TiffImage gray(uint32_t width, uint32_t height, uint32_t seed) {
  TiffImage im;
  im.width = width;
  im.height = height;
  im.rowsPerStrip = 3;
  fillPattern(im, seed);
  return im;
}

// Directories of several kinds: strips, tiles, a palette, RGB with alpha,
// SubIFDs, texts.
std::vector<TiffImage> mixedPages() {
  TiffImage tiled = gray(40, 20, 2);
  tiled.bitsPerSample = 16;
  tiled.tileWidth = tiled.tileLength = 16;
  fillPattern(tiled, 2);
  TiffImage palette = gray(7, 5, 3);
  palette.bitsPerSample = 4;
  palette.photometric = PHOTOMETRIC_PALETTE;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 16; ++i) palette.colormap.push_back(uint16_t(4000 * i + 100 * c));
  }
  fillPattern(palette, 3);
  TiffImage rgba = gray(6, 4, 4);
  rgba.samplesPerPixel = 4;
  rgba.photometric = PHOTOMETRIC_RGB;
  rgba.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
  rgba.description = "page four";
  rgba.orientation = ORIENTATION_LEFTBOT;
  fillPattern(rgba, 4);
  TiffImage pyramid = gray(12, 8, 5);
  pyramid.subImages = {gray(6, 4, 6), gray(3, 2, 7)};
  return {gray(9, 5, 1), tiled, palette, rgba, pyramid};
}

// Where directory `index` (zero-based) of a raw file keeps its next offset.
size_t nextOffsetAt(const RawTiff& raw, size_t index) {
  const uint32_t ifd = raw.ifdOffsets[index];
  const size_t entries = raw.bytes[ifd] | (raw.bytes[ifd + 1] << 8);
  return ifd + 2 + 12 * entries;
}

void setNextOffset(RawTiff& raw, size_t index, uint32_t next) {
  const size_t at = nextOffsetAt(raw, index);
  for (int i = 0; i < 4; ++i) raw.bytes[at + i] = uint8_t(next >> (8 * i));
}

}  // namespace

TEST(DescribeChain, EachElementIsTheDescriptionOfItsDirectoryAlone) {
  TempDir dir;
  const std::string path = dir.file("mixed.tif");
  const std::vector<TiffImage> pages = mixedPages();
  writeTiff(path, pages);
  const std::vector<uint64_t> offsets = directoryOffsets(path);
  const std::vector<uint64_t> subIfds = subIfdOffsets(path, 4);
  ASSERT_EQ(offsets.size(), pages.size());
  ASSERT_EQ(subIfds.size(), 2u);

  struct Case {
    const char* name;
    ReadRequest start;
    std::vector<ReadRequest> alone;  // the same directories, one request each
  };
  auto byOffset = [&](uint64_t offset) {
    ReadRequest r = requestFor(path);
    r.index.reset();
    r.offset = double(offset);
    return r;
  };
  std::vector<ReadRequest> everyPage, fromThird;
  for (size_t i = 0; i < pages.size(); ++i) everyPage.push_back(requestFor(path, double(i + 1)));
  fromThird.assign(everyPage.begin() + 2, everyPage.end());
  const Case cases[] = {
      {"every page", requestFor(path), everyPage},
      {"from the third", requestFor(path, 3), fromThird},
      {"from the second by offset", byOffset(offsets[1]), {everyPage.begin() + 1, everyPage.end()}},
      // libtiff writes each SubIFD with no directory after it.
      {"a SubIFD", byOffset(subIfds[1]), {byOffset(subIfds[1])}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCallResult chain = describe(c.start, true);
    ASSERT_TRUE(succeeded(chain));
    EXPECT_TRUE(chain.warnings.empty());
    const zuArray* all = chain.results[0].get();
    ASSERT_EQ(zuGetNumberOfElements(all), c.alone.size());
    EXPECT_EQ(all->get_dimensions()[0], 1u);
    EXPECT_TRUE(zuIsEmpty(chain.results[1].get()));
    for (size_t k = 0; k < c.alone.size(); ++k) {
      SCOPED_TRACE(k);
      ReadRequest alone = c.alone[k];
      alone.countDirectories = false;
      HostCallResult single = describe(alone, false);
      ASSERT_TRUE(succeeded(single));
      EXPECT_EQ(zuGetScalar(zuGetField_730(all, k, "directories")), c.alone.size());
      EXPECT_EQ(elementDump(all, k, NAN), singleDump(single.results[0].get()));
      EXPECT_EQ(dump(zuGetField_730(all, k, "colormap")), dump(single.results[1].get()));
    }
  }
}

// The chain is read once from its start: one selection of the first
// directory and a read of each after it, never a count of the directories.
TEST(DescribeChain, ReadsEachDirectoryOnce) {
  TempDir dir;
  const std::string path = dir.file("pages.tif");
  std::vector<TiffImage> pages;
  for (uint32_t i = 0; i < 200; ++i) pages.push_back(gray(3, 2, i));
  writeTiff(path, pages);
  DirectoryReadLog log;
  HostCallResult chain = describe(requestFor(path), true);
  ASSERT_TRUE(succeeded(chain));
  EXPECT_EQ(zuGetNumberOfElements(chain.results[0].get()), 200u);
  EXPECT_GE(log.reads(), 199u) << "the log sees the reads after the first";
  EXPECT_LE(log.reads(), 200u + 2) << "opening and selecting may read the first again";
  EXPECT_LE(log.selects(), 1u);
  EXPECT_EQ(log.counts(), 0u);
}

TEST(DescribeChain, AChainThatCannotBeFollowedStopsWithAWarning) {
  TempDir dir;
  std::vector<RawIfd> ifds;
  for (uint32_t i = 0; i < 4; ++i) {
    ifds.push_back(basicIfd(4 + i, 2, 8, std::vector<uint8_t>(size_t(2) * (4 + i), 0xFF)));
  }
  struct Case {
    const char* name;
    size_t damaged;  // the directory whose next offset is changed
    uint32_t next;   // to this, or past the file's end for 0
    size_t kept;     // directories described
  };
  const RawTiff intact = buildRawTiff(ifds);
  const Case cases[] = {
      {"past the end of the file", 1, 0, 2},
      {"back to the first", 2, intact.ifdOffsets[0], 3},
      {"to itself", 0, intact.ifdOffsets[0], 1},
      // Strip bytes of 0xFF read as a directory of 65535 entries.
      {"into strip data", 2, intact.stripOffsets[0][0], 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTiff raw = intact;
    setNextOffset(raw, c.damaged, c.next ? c.next : uint32_t(raw.bytes.size() + 4096));
    const std::string path = dir.file(std::string(c.name) + ".tif");
    writeBytes(path, raw.bytes);
    HostCallResult chain = describe(requestFor(path), true);
    ASSERT_TRUE(succeeded(chain));
    const zuArray* all = chain.results[0].get();
    ASSERT_EQ(zuGetNumberOfElements(all), c.kept);
    for (size_t k = 0; k < c.kept; ++k) {
      EXPECT_EQ(zuGetScalar(zuGetField_730(all, k, "cols")), 4 + k);
      EXPECT_EQ(zuGetScalar(zuGetField_730(all, k, "offset")), raw.ifdOffsets[k]);
    }
    ASSERT_FALSE(chain.warnings.empty());
    const HostMessage& last = chain.warnings.back();
    EXPECT_EQ(last.id, kDirectoryChainCut.id);
    EXPECT_EQ(last.message, "The directory after directory " + std::to_string(c.kept) +
                                " of the chain cannot be read; the chain ends there.");
  }
}

// A directory the module refuses ends the call with the error a request for
// it alone gets: a chain of descriptions is of directories a read can read.
TEST(DescribeChain, ADirectoryAReadRefusesFailsTheChain) {
  TempDir dir;
  TiffImage deep = gray(4, 3, 1);
  deep.bitsPerSample = 48;
  deep.samples.assign(12, 0);
  const std::string path = dir.file("deep.tif");
  writeTiff(path, {gray(4, 3, 1), deep, gray(4, 3, 2)});
  const HostCallResult alone = describe(requestFor(path, 2), false);
  ASSERT_FALSE(alone.ok);
  EXPECT_TRUE(failedWith(describe(requestFor(path), true), alone.error.id, alone.error.message));
  // From the third on, the chain is readable.
  HostCallResult rest = describe(requestFor(path, 3), true);
  ASSERT_TRUE(succeeded(rest));
  EXPECT_EQ(zuGetNumberOfElements(rest.results[0].get()), 1u);
}
