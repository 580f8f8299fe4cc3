// A file given by its bytes ("bytes" in the request) reads as the same file
// read from the disk: every directory of the corpus, whole and by region,
// on one thread and many, in both orders, and its description too. The
// bytes are read where the request holds them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/support/corpus_manifest.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/read_outcome.h"

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// libtiff's texts name the file as it was opened.
ReadOutcome namedAs(ReadOutcome outcome, const std::string& path) {
  const std::string shown = "(bytes in memory)";
  replaceAll(outcome.error, path, shown);
  for (std::string& w : outcome.warnings) replaceAll(w, path, shown);
  return outcome;
}

ReadRequest fromBytes(const ReadRequest& local) {
  ReadRequest r = local;
  r.filename.clear();
  r.bytes = fileBytes(local.filename);
  return r;
}

TEST(ByteReads, EveryCorpusDirectoryReadsAsFromTheDisk) {
  struct Variant {
    const char* name;
    std::optional<double> threads;
    std::optional<std::string> order;
    bool region;
  };
  const Variant variants[] = {
      {"whole", std::nullopt, std::nullopt, false},
      {"region", std::nullopt, std::nullopt, true},
      {"whole_threads", 0, std::nullopt, false},
      {"region_threads_C", 4, std::string("C"), true},
  };
  for (const ManifestRow& row : manifestRows()) {
    ReadRequest request;
    if (!requestOfRow(row, request)) continue;
    for (const Variant& v : variants) {
      SCOPED_TRACE(row.file + " " + row.dirIndex + " " + v.name);
      ReadRequest r = request;
      r.threads = v.threads;
      r.order = v.order;
      if (v.region) {
        r.rows = RegionAxis{1, 3, INFINITY};
        r.cols = RegionAxis{2, 2, INFINITY};
      }
      const ReadOutcome fromDisk = namedAs(readOutcome(r, size_t(1) << 30), r.filename);
      EXPECT_TRUE(sameOutcome(readOutcome(fromBytes(r), size_t(1) << 30), fromDisk, "by bytes"));
    }
  }
}

TEST(ByteReads, DescribesAsFromTheDisk) {
  for (const char* file : {"pillow/16bit.deflate.tif", "libtiff/tiff_with_subifd_chain.tif"}) {
    SCOPED_TRACE(file);
    ReadRequest local = requestFor(std::string(OVLEN_CORPUS_DIR "/") + file);
    local.chain = true;
    const HostCallResult a = describeTiff(local);
    const HostCallResult b = describeTiff(fromBytes(local));
    ASSERT_TRUE(a.ok && b.ok) << a.error.message << b.error.message;
    const zuArray* da = a.results[0].get();
    const zuArray* db = b.results[0].get();
    ASSERT_EQ(zuGetNumberOfElements(da), zuGetNumberOfElements(db));
    for (size_t i = 0; i < zuGetNumberOfElements(da); ++i) {
      for (const char* field : {"samplesPerPixel", "rowsPerStrip", "tileWidth", "directories"}) {
        EXPECT_EQ(hostImageOf(zuGetField_730(da, i, field)).bytes,
                  hostImageOf(zuGetField_730(db, i, field)).bytes)
            << field;
      }
    }
  }
}

TEST(ByteReads, BytesThatAreNoTiffFailAsSuchAFileDoes) {
  // Empty, and cut off after the header.
  const std::vector<uint8_t> whole = fileBytes(OVLEN_CORPUS_DIR "/pillow/16bit.deflate.tif");
  for (const size_t kept : {size_t(0), size_t(8)}) {
    SCOPED_TRACE(kept);
    ReadRequest request;
    request.index = 1;
    request.bytes = std::vector<uint8_t>(whole.begin(), whole.begin() + kept);
    const HostCallResult result = readTiff(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.id.rfind("ZELVAN:ovlen:", 0), 0u) << result.error.id;
  }
}

}  // namespace
