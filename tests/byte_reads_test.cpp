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
#include "tests/support/raw_tiff.h"
#include "tests/support/read_outcome.h"
#include "tests/support/read_variants.h"

namespace {

ReadRequest fromBytes(const ReadRequest& local) {
  ReadRequest r = local;
  r.filename.clear();
  r.bytes = readBytes(local.filename);
  return r;
}

TEST(ByteReads, EveryCorpusDirectoryReadsAsFromTheDisk) {
  for (const ManifestRow& row : manifestRows()) {
    ReadRequest request;
    if (!requestOfRow(row, request)) continue;
    for (const ReadVariant& v : kReadVariants) {
      SCOPED_TRACE(row.file + " " + row.dirIndex + " " + v.name);
      const ReadRequest r = withVariant(request, v);
      const ReadOutcome fromDisk =
          renamedIn(readOutcome(r, size_t(1) << 30), r.filename, "(bytes in memory)");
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
  const std::vector<uint8_t> whole = readBytes(OVLEN_CORPUS_DIR "/pillow/16bit.deflate.tif");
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
