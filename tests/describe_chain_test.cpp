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
#include "host/chain_view.h"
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

// A value as text: class and element bytes, or "empty"; equal texts are
// equal values (NaN included). An empty value's class is not compared: a
// chain's colormap column has the class of the colormaps it holds.
std::string dump(const ChainValue& v) {
  if (v.count == 0) return "empty";
  std::ostringstream out;
  out << zuClassName(v.classId) << "[" << v.count << "]";
  const auto* bytes = static_cast<const unsigned char*>(v.data);
  for (size_t i = 0; i < v.count * zuElementSizeOfClass(v.classId); ++i)
    out << " " << int(bytes[i]);
  return out.str();
}

// Directory k of a description (a chain's, or one directory's as a chain of
// one), field by field, region by its elements' fields; without
// "colormap", and with `directories` for "directories".
std::string directoryDump(const ChainView& d, size_t k, const zuArray* fields, double directories) {
  std::ostringstream out;
  for (int f = 0; f < zuGetNumberOfFields(fields); ++f) {
    const std::string name = zuGetFieldNameByNumber(fields, f);
    if (name == "colormap") continue;
    out << name << "=";
    if (name == "directories") {
      out << directories;
    } else if (name == "region") {
      for (size_t e = 0; e < 2; ++e) {
        for (const char* field : {"start", "incr", "stop"}) {
          out << " " << dump(chainStructValue(d, k, "region", e, field));
        }
      }
    } else {
      out << dump(chainValue(d, k, name.c_str()));
    }
    out << "\n";
  }
  return out.str();
}

std::vector<size_t> dimsOf(const zuArray* a) {
  return std::vector<size_t>(a->get_dimensions(),
                             a->get_dimensions() + zuGetNumberOfDimensions_730(a));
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

// Each directory k of a chain's result against the description of
// alone[k], a request for that directory alone.
void expectEachAsAlone(const ChainView& all, const std::vector<ReadRequest>& alone) {
  const size_t n = alone.size();
  for (size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    ReadRequest request = alone[k];
    request.countDirectories = false;
    HostCallResult single = describe(request, false);
    ASSERT_TRUE(succeeded(single));
    const ChainView one{single.results[0].get(), nullptr};
    EXPECT_EQ(chainNumberOf(chainValue(all, k, "directories")), n);
    EXPECT_EQ(directoryDump(all, k, one.columns, NAN), directoryDump(one, 0, one.columns, NAN));
    EXPECT_EQ(
        dump(chainValue(all, k, "colormap")),
        dump(ChainValue{zuGetClassID(single.results[1].get()), zuGetData(single.results[1].get()),
                        zuGetNumberOfElements(single.results[1].get())}));
  }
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
    const ChainView all{chain.results[0].get(), chain.results[1].get()};
    const size_t n = c.alone.size();
    ASSERT_EQ(chainLength(all), n);
    // One row per field, not one array per field and directory.
    EXPECT_EQ(dimsOf(all.columns), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(dimsOf(zuGetField_730(all.columns, 0, "rows")), (std::vector<size_t>{1, n}));
    const zuArray* region = zuGetField_730(all.columns, 0, "region");
    EXPECT_EQ(dimsOf(region), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(dimsOf(zuGetField_730(region, 1, "stop")), (std::vector<size_t>{1, n}));
    EXPECT_EQ(dimsOf(zuGetField_730(all.starts, 0, "route")), (std::vector<size_t>{1, n + 1}));
    EXPECT_EQ(zuGetField_730(all.starts, 0, "rows"), nullptr) << "a scalar field has no starts";
    expectEachAsAlone(all, c.alone);
  }
}

// The directories lie anywhere in the file, not in the order of the chain,
// some with texts larger than the blocks the walk reads the file in: each
// is still described as a request for it alone describes it.
TEST(DescribeChain, DirectoriesAnywhereInTheFileAreDescribedAsAlone) {
  TempDir dir;
  const std::string path = dir.file("texts.tif");
  std::vector<TiffImage> pages;
  const size_t lengths[] = {0, 90, 3000, 3500, 4096, 9000, 20000};
  for (uint32_t i = 0; i < 42; ++i) {
    TiffImage page = gray(40, 30 + i, i);
    if (lengths[i % 7]) page.description = std::string(lengths[i % 7], char('a' + i % 26));
    pages.push_back(page);
  }
  writeTiff(path, pages);
  std::vector<ReadRequest> everyPage;
  for (size_t i = 0; i < pages.size(); ++i) everyPage.push_back(requestFor(path, double(i + 1)));

  // Chains that go back and forth through files of strips of some KiB, the
  // third directory lying where the block the walk reads from the second
  // (16 KiB) ends: its entries, or its count, cross that end.
  auto rawChain = [](size_t thirdStrip) {
    std::vector<RawIfd> ifds;
    for (uint32_t i = 0; i < 5; ++i) {
      const uint32_t bytes = i == 2 ? uint32_t(thirdStrip) : 6000;
      ifds.push_back(basicIfd(1, bytes, 8, std::vector<uint8_t>(bytes, uint8_t(i))));
    }
    return buildRawTiff(ifds);
  };
  const RawTiff probe = rawChain(6000);
  const size_t ifdBytes = probe.ifdOffsets[2] - probe.ifdOffsets[1] - 6000;
  std::vector<std::pair<std::string, std::vector<ReadRequest>>> files{{path, everyPage}};
  const size_t order[] = {0, 1, 2, 4, 3};
  for (size_t third = 16384 - ifdBytes - 16; third <= 16384 - ifdBytes; ++third) {
    RawTiff raw = rawChain(third);
    for (size_t k = 0; k + 1 < 5; ++k) setNextOffset(raw, order[k], raw.ifdOffsets[order[k + 1]]);
    setNextOffset(raw, order[4], 0);
    const std::string shuffled = dir.file("shuffled-" + std::to_string(third) + ".tif");
    writeBytes(shuffled, raw.bytes);
    std::vector<ReadRequest> byOffset;
    for (size_t k : order) {
      ReadRequest r = requestFor(shuffled);
      r.index.reset();
      r.offset = double(raw.ifdOffsets[k]);
      byOffset.push_back(r);
    }
    files.emplace_back(shuffled, byOffset);
  }

  for (const auto& [file, alone] : files) {
    SCOPED_TRACE(file);
    HostCallResult chain = describe(requestFor(file), true);
    ASSERT_TRUE(succeeded(chain));
    EXPECT_TRUE(chain.warnings.empty());
    const ChainView all{chain.results[0].get(), chain.results[1].get()};
    ASSERT_EQ(chainLength(all), alone.size());
    expectEachAsAlone(all, alone);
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
  EXPECT_EQ(chainLength({chain.results[0].get(), chain.results[1].get()}), 200u);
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
    const ChainView all{chain.results[0].get(), chain.results[1].get()};
    ASSERT_EQ(chainLength(all), c.kept);
    for (size_t k = 0; k < c.kept; ++k) {
      EXPECT_EQ(chainNumberOf(chainValue(all, k, "cols")), 4 + k);
      EXPECT_EQ(chainNumberOf(chainValue(all, k, "offset")), raw.ifdOffsets[k]);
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
  EXPECT_EQ(chainLength({rest.results[0].get(), rest.results[1].get()}), 1u);
}

// A chain's description is one host array per field, whatever its length,
// and each directory costs the call a few hundred bytes; a limit below what
// the chain needs ends the call with the host's error, which says the bytes
// asked.
TEST(DescribeChain, CostsOneArrayPerFieldAndAFewHundredBytesPerDirectory) {
  TempDir dir;
  const std::string path = dir.file("long.tif");
  std::vector<TiffImage> pages;
  for (uint32_t i = 0; i < 2000; ++i) pages.push_back(gray(3, 2, i));
  writeTiff(path, pages);
  const size_t before = hostStats().liveArrays;
  HostCallResult chain = describe(requestFor(path), true);
  ASSERT_TRUE(succeeded(chain));
  const size_t peak = hostStats().peakCallBytes;
  EXPECT_LT(hostStats().liveArrays - before, 100u);
  EXPECT_LT(peak / pages.size(), 1000u) << peak << " bytes at the peak";

  ReadRequest request = requestFor(path);
  request.chain = true;
  ArrayPtr input = buildRequest(request);
  const size_t kept = hostStats().liveArrays;
  HostCallOptions limited = quietOptions();
  limited.resultCount = 2;
  limited.memoryLimit = peak / 2;
  const HostCallResult refused = hostCall(ovlenDescribeFunction, {input.get()}, limited);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.id, "host:outOfMemory");
  EXPECT_NE(refused.error.message.find("more bytes"), std::string::npos) << refused.error.message;
  EXPECT_EQ(hostStats().liveArrays, kept) << "the refused call leaves no array behind";
}
