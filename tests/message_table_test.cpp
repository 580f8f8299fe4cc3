// The table of every error and warning the module raises: each record once
// in the list, identifiers of the module's form, one identifier per refusal
// except where one identifier deliberately covers several, and the readers'
// memory errors with their one text.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/messages.h"
#include "describe/image_info.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/in_call.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/refused_requests.h"
#include "tests/support/temp_dir.h"

namespace {

std::string describe(const Message& m) {
  return std::string(m.kind == MessageKind::error ? "error " : "warning ") + m.id + " \"" + m.text +
         "\"";
}

// lowerCamelCase: a lower-case letter, then letters and digits.
bool isMnemonic(const std::string& s) {
  if (s.empty() || !std::islower(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "ZELVAN:ovlen:" and a mnemonic, or a layout (itself a mnemonic) and
// ":memoryAllocation".
bool hasTheModulesForm(const std::string& id) {
  const std::string prefix = "ZELVAN:ovlen:";
  const std::string memory = ":memoryAllocation";
  if (id.compare(0, prefix.size(), prefix) != 0) return false;
  std::string mnemonic = id.substr(prefix.size());
  const size_t colon = mnemonic.find(':');
  if (colon != std::string::npos) {
    if (mnemonic.substr(colon) != memory) return false;
    mnemonic.resize(colon);
  }
  return isMnemonic(mnemonic);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MessageTable, ListsEveryRecordOnce) {
  std::ifstream header(std::string(OVLEN_SOURCE_DIR) + "/base/messages.h");
  ASSERT_TRUE(header);
  std::stringstream text;
  text << header.rdbuf();
  EXPECT_EQ(occurrences(text.str(), "inline constexpr Message k"), std::size(kMessages))
      << "a record is defined but not listed in kMessages";
  std::set<const Message*> listed(std::begin(kMessages), std::end(kMessages));
  EXPECT_EQ(listed.size(), std::size(kMessages)) << "a record is listed twice";
}

TEST(MessageTable, IdentifiersAreTheModulesPrefixAndALowerCamelCaseMnemonic) {
  for (const Message* m : kMessages) {
    SCOPED_TRACE(describe(*m));
    EXPECT_TRUE(hasTheModulesForm(m->id));
    EXPECT_GT(std::strlen(m->text), 0u);
  }
}

TEST(MessageTable, IdentifiersAreUniqueButWhereOneCoversSeveralRefusals) {
  // A tag of three, the two ways a tile size is unusable, a field of the
  // request or of the region, the rows or the columns of a region, a
  // region's start past the image, negative or past any image, a
  // directory index or offset libtiff gave a reason for or none.
  const std::map<std::string, size_t> shared = {
      {"ZELVAN:ovlen:badTiffTag", 3},        {"ZELVAN:ovlen:invalidDirIndex", 2},
      {"ZELVAN:ovlen:invalidOffset", 2},     {"ZELVAN:ovlen:invalidTileSize", 2},
      {"ZELVAN:ovlen:nonNumericField", 2},   {"ZELVAN:ovlen:regionMaxTooLarge", 3},
      {"ZELVAN:ovlen:regionMinTooLarge", 3}, {"ZELVAN:ovlen:regionStopBeforeStart", 2},
  };
  std::map<std::string, size_t> records;
  std::map<std::string, std::set<MessageKind>> kinds;
  std::set<std::pair<std::string, std::string>> refusals;
  for (const Message* m : kMessages) {
    ++records[m->id];
    kinds[m->id].insert(m->kind);
    EXPECT_TRUE(refusals.insert({m->id, m->text}).second) << "two records of " << describe(*m);
  }
  for (const auto& [id, count] : records) {
    SCOPED_TRACE(id);
    const auto known = shared.find(id);
    EXPECT_EQ(count, known == shared.end() ? 1u : known->second);
    EXPECT_EQ(kinds[id].size(), 1u) << "both an error and a warning";
  }
}

TEST(MessageTable, ReadersMemoryErrorsShareOneText) {
  const std::string suffix = ":memoryAllocation";
  size_t readers = 0;
  for (const Message* m : kMessages) {
    SCOPED_TRACE(describe(*m));
    const std::string id = m->id;
    const bool memory = id.size() > suffix.size() &&
                        id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
    EXPECT_EQ(memory, std::strcmp(m->text, kMemoryAllocationText) == 0);
    if (!memory) continue;
    ++readers;
    EXPECT_EQ(m->kind, MessageKind::error);
  }
  EXPECT_EQ(readers, 6u);  // strips and tiles, contiguous and separate, and the RGBA readers
  EXPECT_STREQ(kMemoryAllocationText, "Could not allocate %ld bytes for the buffer.");
}

// Every record reaches the host with exactly its identifier and text: by a
// real request where one can make the module raise it, else by a directory
// changed in memory before it is described. The records neither reaches say
// why: libtiff has refused the file already, or has a value for the tag.
TEST(MessageTable, EveryRecordThatCanBeRaisedReachesTheHostWithItsIdentifierAndText) {
  TempDir dir;
  std::set<const Message*> raised;
  for (const RefusedRequest& refused : refusedRequests(dir)) {
    SCOPED_TRACE(refused.name);
    EXPECT_TRUE(failedWith(callRefused(refused), refused.record->id, refused.text));
    raised.insert(refused.record);
  }

  struct Warned {
    const char* name;
    RawIfd ifd;
    const Message& record;
    const char* text;
  };
  const std::vector<uint8_t> strip(16, 0x11);
  const Warned warned[] = {
      {"no_photometric", basicIfd(4, 2, 8, strip).remove(262), kMissingPhotometricTag,
       "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be invalid."},
      {"minIsWhite_16_bits", basicIfd(4, 2, 16, strip).set(shortEntry(262, {0})),
       kNotPhotoTransformed,
       "Images with more than 8 bits/sample will not be transformed from \"0 is white\" to \"0 "
       "is black.\""},
      {"depth_5", basicIfd(4, 2, 8, strip).set(longEntry(32997, {5})), kZDepthIgnored,
       "Only the first slice will be read from this image with depth 5."},
  };
  for (const Warned& w : warned) {
    SCOPED_TRACE(w.name);
    const std::string path = dir.file(std::string(w.name) + ".tif");
    writeRawTiff(path, {w.ifd});
    const HostCallResult result = readTiff(requestFor(path));
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].id, w.record.id);
    EXPECT_EQ(result.warnings[0].message, w.text);
    raised.insert(&w.record);
  }

  {
    // A strip past the end of the file, read as it is and as zeros.
    const std::string path = dir.file("damaged.tif");
    writeRawTiff(path, {basicIfd(4, 2, 8, strip).set(longEntry(273, {0x7FFFFF00u}))});
    const std::string facts =
        "The file is damaged: strip 0 (image rows 0 to 1) cannot be decoded: its 16 bytes at "
        "offset 2147483392 lie past the end of the file (" +
        std::to_string(std::filesystem::file_size(path)) + " bytes).";
    const HostCallResult failed = readTiff(requestFor(path));
    EXPECT_TRUE(failedWith(failed, kDamagedBlock.id,
                           facts + " (The request field \"damaged\" set to \"zero\" reads the "
                                   "rest of the image, with zeros in its place.)"));
    ReadRequest zeros = requestFor(path);
    zeros.damaged = "zero";
    const HostCallResult result = readTiff(zeros);
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].id, kDamagedBlockZeroed.id);
    EXPECT_EQ(result.warnings[0].message, facts + " Its samples read as zeros.");
    raised.insert(&kDamagedBlock);
    raised.insert(&kDamagedBlockZeroed);
  }

  {
    // A description of the chain whose first directory's next offset lies
    // past the end of the file.
    RawTiff raw = buildRawTiff({basicIfd(4, 2, 8, strip)});
    const uint32_t ifd = raw.ifdOffsets[0];
    const size_t next = ifd + 2 + 12 * (raw.bytes[ifd] | (raw.bytes[ifd + 1] << 8));
    raw.bytes[next + 1] = 0x7F;
    const std::string path = dir.file("chain_cut.tif");
    writeBytes(path, raw.bytes);
    ReadRequest request = requestFor(path);
    request.chain = true;
    const HostCallResult result = describeTiff(request);
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].id, kDirectoryChainCut.id);
    EXPECT_EQ(result.warnings[0].message,
              "The directory after directory 1 of the chain cannot be read; the chain ends "
              "there.");
    raised.insert(&kDirectoryChainCut);
  }

  // Directories libtiff never gives, made by changing one in memory before
  // it is described.
  struct Changed {
    const char* name;
    ttag_t unset;
    const Message& record;
    const char* text;
  };
  TiffImage gray;
  gray.width = gray.height = 4;
  fillPattern(gray);
  const std::string grayPath = dir.file("changed.tif");
  writeTiff(grayPath, gray);
  const Changed changed[] = {
      {"no_image_width", TIFFTAG_IMAGEWIDTH, kBadTiffTagImageWidth,
       "TIFFGetField failed on TIFFTAG_IMAGEWIDTH\n"},
      {"no_compression", TIFFTAG_COMPRESSION, kMissingTiffTagCompression,
       "Unable to determine Tiff compression setting.  Assuming no compression.\n"},
  };
  for (const Changed& c : changed) {
    SCOPED_TRACE(c.name);
    const HostCallResult result = runInCall([&](zuArray**) {
      OpenTiff file;
      file.tif = TIFFOpen(grayPath.c_str(), "r");
      if (!file.tif) vopErrMsgIdAndTxt("test:open", "libtiff cannot open %s", grayPath.c_str());
      TIFFUnsetField(file.tif, c.unset);
      readImageInfo(file.tif);
    });
    const std::vector<HostMessage> got =
        result.ok ? result.warnings : std::vector<HostMessage>{result.error};
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(result.ok, c.record.kind == MessageKind::warning);
    EXPECT_EQ(got[0].id, c.record.id);
    EXPECT_EQ(got[0].message, c.text);
    raised.insert(&c.record);
  }

  const std::map<const Message*, const char*> unreachable = {
      {&kFileOpenNoMessage, "libtiff reports every open it fails"},
      {&kBadTiffTagImageLength,
       "libtiff refuses a directory without ImageLength, and unsets it only with ImageWidth"},
      {&kBadTiffTagImageDepth, "ImageDepth has a default"},
      {&kMissingTiffTagSamplesPerPixel, "SamplesPerPixel has a default"},
      {&kMissingTiffTagBitsPerSample, "BitsPerSample has a default"},
      {&kMissingTiffTagSampleFormat, "SampleFormat has a default"},
      {&kMissingTiffTagPlanarConfig, "PlanarConfiguration has a default"},
      {&kUnsupportedTilePlanarConfig, "libtiff refuses a directory of another configuration"},
      // The description's and the layout guards' tests change a description
      // or a directory in memory to reach these.
      {&kNoColormap, "libtiff reads a palette without colormap as grey, or refuses it"},
      {&kInvalidStripSize, "libtiff refuses a directory of such strips"},
      {&kInvalidTileSizeExtent, "libtiff refuses a directory of such tiles"},
      {&kInvalidTileSizeBytes, "libtiff refuses a directory of such tiles"},
      // Reads over HTTP need the test server: the range fetcher's and the
      // URL reads' tests raise these.
      {&kInvalidUrl, "raised where a test server runs"},
      {&kUrlAndFilename, "raised where a test server runs"},
      {&kHttpNotFound, "raised where a test server runs"},
      {&kHttpForbidden, "raised where a test server runs"},
      {&kHttpRangeNotSatisfiable, "raised where a test server runs"},
      {&kHttpStatus, "raised where a test server runs"},
      {&kHttpRetriesExhausted, "raised where a test server runs"},
      {&kHttpTransfer, "raised where a test server runs"},
      {&kHttpBadResponse, "raised where a test server runs"},
      {&kRemoteFileChanged, "raised where a test server runs"},
      {&kHttpRangesIgnored, "raised where a test server runs"},
      {&kInvalidHttpHeaders, "raised by the HTTP settings' and the URL reads' tests"},
  };
  for (const Message* m : kMessages) {
    SCOPED_TRACE(describe(*m));
    const auto why = unreachable.find(m);
    if (why == unreachable.end()) {
      EXPECT_EQ(raised.count(m), 1u) << "nothing above raises it";
    } else {
      EXPECT_EQ(raised.count(m), 0u) << "raised above, although " << why->second;
    }
  }
}

}  // namespace
