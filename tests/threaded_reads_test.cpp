// A read on several threads gives, byte for byte, what the read on one thread
// gives: over the shared corpus, over damaged files whose failed strips or
// tiles leave in the buffer what the one-thread read then places, and under
// memory limits that leave room for one, two or many buffers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/worker_threads.h"
#include "parallel/piece_queue.h"
#include "parallel/worker_count.h"
#include "tests/support/call_resources.h"
#include "tests/support/corpus_manifest.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/read_outcome.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_seam.h"

namespace {

const double kThreadCounts[] = {2, 3, 8, 0};

ReadOutcome readWith(ReadRequest request, std::optional<double> threads, size_t memoryLimit = 0) {
  request.threads = threads;
  return readOutcome(request, memoryLimit);
}

::testing::AssertionResult sameOutcome(const ReadOutcome& threaded, const ReadOutcome& serial) {
  return sameOutcome(threaded, serial, "threaded");
}

void expectEveryThreadCountAlike(const ReadRequest& request, size_t memoryLimit = 0) {
  const ReadOutcome serial = readWith(request, std::nullopt, memoryLimit);
  EXPECT_TRUE(sameOutcome(readWith(request, 1, memoryLimit), serial)) << "threads 1";
  for (double threads : kThreadCounts) {
    EXPECT_TRUE(sameOutcome(readWith(request, threads, memoryLimit), serial))
        << "threads " << threads;
  }
}

class ThreadedCorpus : public ::testing::TestWithParam<ManifestRow> {};

TEST_P(ThreadedCorpus, ReadsAsOneThreadReads) {
  ReadRequest request;
  if (!requestOfRow(GetParam(), request)) GTEST_SKIP() << "a SubIFD reached through another";
  {
    SCOPED_TRACE("whole");
    expectEveryThreadCountAlike(request, size_t(1) << 30);
  }
  request.rows = RegionAxis{1, 3, INFINITY};
  request.cols = RegionAxis{2, 2, INFINITY};
  SCOPED_TRACE("every 3rd row, every 2nd column");
  expectEveryThreadCountAlike(request, size_t(1) << 30);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ThreadedCorpus, ::testing::ValuesIn(manifestRows()),
                         [](const ::testing::TestParamInfo<ManifestRow>& info) {
                           return rowTestName(info.param, info.index);
                         });

struct DamagedLayout {
  const char* name;
  uint16_t spp;
  uint16_t bits;
  uint16_t planar;
  uint32_t tile;  // 0: strips of 4 rows
};

const DamagedLayout kDamagedLayouts[] = {
    {"gray8_strips", 1, 8, PLANARCONFIG_CONTIG, 0},
    {"gray16_strips", 1, 16, PLANARCONFIG_CONTIG, 0},
    {"rgb8_strips", 3, 8, PLANARCONFIG_CONTIG, 0},
    {"rgb8_separate_strips", 3, 8, PLANARCONFIG_SEPARATE, 0},
    {"gray4_strips", 1, 4, PLANARCONFIG_CONTIG, 0},
    {"gray8_tiles", 1, 8, PLANARCONFIG_CONTIG, 16},
    {"rgb16_tiles", 3, 16, PLANARCONFIG_CONTIG, 16},
    {"rgb8_separate_tiles", 3, 8, PLANARCONFIG_SEPARATE, 16},
};

// A failed strip or tile at the start, in the middle and at the end, whole
// (where the bulk readers decline) and by region.
TEST(ThreadedReads, DamagedFilesReadAsOneThreadReadsThem) {
  TempDir dir;
  for (const DamagedLayout& layout : kDamagedLayouts) {
    TiffImage image;
    image.width = 70;
    image.height = 45;
    image.samplesPerPixel = layout.spp;
    image.bitsPerSample = layout.bits;
    image.planarConfig = layout.planar;
    image.photometric = uint16_t(layout.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    image.compression = COMPRESSION_LZW;
    image.rowsPerStrip = 4;
    image.tileWidth = image.tileLength = layout.tile;
    fillPattern(image, layout.bits + layout.spp);
    const std::string clean = dir.file(std::string(layout.name) + ".tif");
    writeTiff(clean, image);
    TIFF* tif = TIFFOpen(clean.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    TIFFClose(tif);
    for (uint32_t damaged : {0u, strips / 2, strips - 1}) {
      SCOPED_TRACE(std::string(layout.name) + ", strip or tile " + std::to_string(damaged));
      const std::string path = dir.file(std::string(layout.name) + "_damaged.tif");
      writeTiff(path, image);
      corruptStrip(path, damaged);
      ReadRequest request = requestFor(path);
      expectEveryThreadCountAlike(request);
      request.rows = RegionAxis{0, 2, INFINITY};
      request.cols = RegionAxis{3, 1, 60};
      expectEveryThreadCountAlike(request);
    }
  }
}

// A JPEG-compressed YCbCr image, which the colour-converting readers read, in
// strips of 16 rows or tiles of 32.
void writeJpegYcbcr(const std::string& path, uint32_t tile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint32_t width = 96;
  const uint32_t height = 80;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
  TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 97));
  if (tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> block(size_t(tile) * tile * 3);
    for (uint32_t y = 0; y < height; y += tile) {
      for (uint32_t x = 0; x < width; x += tile) {
        for (uint32_t r = 0; r < tile; ++r) {
          for (uint32_t c = 0; c < tile * 3; ++c) {
            const size_t row = std::min(y + r, height - 1);
            const size_t col = std::min<size_t>(x * 3 + c, width * 3 - 1);
            block[r * tile * 3 + c] = rgb[row * width * 3 + col];
          }
        }
        ASSERT_GE(TIFFWriteTile(tif, block.data(), x, y, 0, 0), 0);
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t y = 0; y < height; ++y) {
      ASSERT_GE(TIFFWriteScanline(tif, rgb.data() + size_t(y) * width * 3, y, 0), 0);
    }
  }
  TIFFClose(tif);
}

TEST(ThreadedReads, DamagedColourConvertedFilesReadAsOneThreadReadsThem) {
  TempDir dir;
  for (uint32_t tile : {0u, 32u}) {
    const std::string clean = dir.file("ycbcr.tif");
    writeJpegYcbcr(clean, tile);
    SCOPED_TRACE(tile ? "tiles" : "strips");
    expectEveryThreadCountAlike(requestFor(clean));
    for (uint32_t damaged : {0u, 2u, 4u}) {
      SCOPED_TRACE("strip or tile " + std::to_string(damaged));
      const std::string path = dir.file("ycbcr_damaged.tif");
      writeJpegYcbcr(path, tile);
      corruptStrip(path, damaged);
      ReadRequest request = requestFor(path);
      expectEveryThreadCountAlike(request);
      request.rows = RegionAxis{1, 3, INFINITY};
      request.cols = RegionAxis{0, 2, INFINITY};
      expectEveryThreadCountAlike(request);
    }
  }
}

// An RGB image of 8-bit samples in compressed strips.
TiffImage compressedRgb(uint32_t width, uint32_t height, uint16_t compression,
                        uint32_t rowsPerStrip, uint32_t seed) {
  TiffImage image;
  image.width = width;
  image.height = height;
  image.samplesPerPixel = 3;
  image.photometric = uint16_t(PHOTOMETRIC_RGB);
  image.compression = compression;
  image.rowsPerStrip = rowsPerStrip;
  fillPattern(image, seed);
  return image;
}

// Limits that leave, beside the result, room for one scratch buffer, for
// two, or for many: each reads as one thread does (a limit too tight for
// one buffer fails as it fails on one thread).
TEST(ThreadedReads, MemoryLimitsThatAllowFewBuffersReadAlike) {
  TempDir dir;
  const TiffImage image = compressedRgb(300, 200, COMPRESSION_ADOBE_DEFLATE, 8, 7);
  const std::string path = dir.file("rgb.tif");
  writeTiff(path, image);
  const size_t result = size_t(300) * 200 * 3;
  const size_t strip = size_t(300) * 8 * 3;
  ReadRequest request = requestFor(path);
  request.rows = RegionAxis{0, 1, 198};  // not the whole image: the general reader
  for (double buffers : {0.5, 1.5, 2.5, 6.5, 100.0}) {
    SCOPED_TRACE(std::to_string(buffers) + " buffers");
    expectEveryThreadCountAlike(request, result + size_t(buffers * strip) + (size_t(64) << 10));
  }
}

// Threaded reads that succeed, that fail to decode, go back to one thread
// and fail there, and that a memory limit ends, 10 000 of them, leave no file open,
// no array alive and no scratch buffer held.
TEST(ThreadedReads, TenThousandThreadedCallsLeaveNothingBehind) {
  TempDir dir;
  const TiffImage image = compressedRgb(40, 32, COMPRESSION_LZW, 4, 11);
  const std::string clean = dir.file("clean.tif");
  writeTiff(clean, image);
  const std::string damaged = dir.file("damaged.tif");
  writeTiff(damaged, image);
  corruptStrip(damaged, 3);
  std::vector<ReadRequest> requests;
  for (const std::string& path : {clean, damaged}) {
    ReadRequest whole = requestFor(path);
    whole.threads = 3;
    requests.push_back(whole);
    ReadRequest part = whole;
    part.rows = RegionAxis{1, 2, INFINITY};
    requests.push_back(part);
  }
  const Resources before;
  size_t failed = 0;
  for (size_t i = 0; i < 10000; ++i) {
    HostCallOptions options = quietOptions();
    // Every fifth call under a limit that ends it after the file is opened.
    if (i % 5 == 4) options.memoryLimit = 2100;
    const HostCallResult result = readTiff(requests[i % requests.size()], options);
    if (!result.ok) ++failed;
  }
  // The damaged file's reads fail too, each after its workers gave up.
  EXPECT_EQ(failed, 2000u + 4000u);
  EXPECT_TRUE(before.unchanged());
}

// Files large enough that the workers drop the file pages of the strips and
// tiles they have decoded as they go (runs of a MiB or more): each read, and
// the next read of the same pages, as one thread reads it.
TEST(ThreadedReads, FilesWhosePagesTheWorkersDropReadAlike) {
  TiffImage strips;
  strips.width = 4096;
  strips.height = 2048;
  strips.rowsPerStrip = 16;
  fillPattern(strips, 3);
  TiffImage tiles;
  tiles.width = 2048;
  tiles.height = 2048;
  tiles.bitsPerSample = 16;
  tiles.tileWidth = 128;
  tiles.tileLength = 128;
  fillPattern(tiles, 5);
  TiffImage planes = compressedRgb(2048, 1024, COMPRESSION_NONE, 16, 9);
  planes.planarConfig = PLANARCONFIG_SEPARATE;
  TempDir dir;
  for (const auto& [name, image] :
       {std::pair{"strips", strips}, std::pair{"tiles", tiles}, std::pair{"planes", planes}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(std::string(name) + ".tif");
    writeTiff(path, image);
    ReadRequest whole = requestFor(path);
    ReadRequest part = whole;
    part.rows = RegionAxis{1, 2, INFINITY};
    for (int pass = 0; pass < 2; ++pass) {
      expectEveryThreadCountAlike(whole);
      expectEveryThreadCountAlike(part);
    }
  }
}

// Pieces go to the pool's threads, which outlive the call: a thread may run
// several pieces, and never more threads run them than the pool has.
TEST(ThreadedReads, EveryPieceRunsOnceAndTheFirstOnTheCallingThread) {
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(15), size_t(200)}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::thread::id> ids(n);
    runOnThreads(n, [&](size_t i) {
      runs[i].fetch_add(1);
      ids[i] = std::this_thread::get_id();
    });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "piece " << i;
    if (n > 0) {
      EXPECT_EQ(ids[0], std::this_thread::get_id());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_LE(size_t(std::unique(ids.begin(), ids.end()) - ids.begin()), poolWorkers());
  }
}

// The pool's threads are kept between calls, asleep: later calls start no
// thread, and a call whose pieces the pool is too busy to take runs them on
// its own thread rather than wait.
TEST(ThreadedReads, ThePoolOutlivesCallsAndNeverStallsOne) {
  auto threadsNow = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  runOnThreads(4, [](size_t) {});
  const size_t kept = threadsNow();
  for (int call = 0; call < 100; ++call) runOnThreads(4, [](size_t) {});
  EXPECT_EQ(threadsNow(), kept);

  // Every pool thread held by one call's pieces until a second call, made
  // meanwhile on another thread, has run all of its own.
  std::atomic<bool> secondDone{false};
  std::atomic<size_t> held{0};
  const size_t busy = poolWorkers();
  std::thread first([&] {
    runOnThreads(busy, [&](size_t) {
      ++held;
      while (!secondDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (held < busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<int> ran(8, 0);
  runOnThreads(8, [&](size_t i) { ran[i] = 1; });  // the pool has no thread free
  EXPECT_EQ(ran, std::vector<int>(8, 1));
  secondDone = true;
  first.join();
}

// A child of fork has no pool threads: it makes a pool of its own, and its
// threaded reads read as they do in the parent.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVLEN_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define OVLEN_UNDER_TSAN 1
#endif

TEST(ThreadedReads, AForkedChildReadsOnAPoolOfItsOwn) {
#ifdef OVLEN_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer refuses threads in the child of a threaded process";
#endif
  std::atomic<int> before{0};
  runOnThreads(4, [&](size_t) { ++before; });
  ASSERT_EQ(before.load(), 4);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> runs{0};
    runOnThreads(16, [&](size_t) { ++runs; });
    _exit(runs.load() == 16 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every chunk a queue hands out, taken by one thread after another.
std::vector<std::pair<size_t, size_t>> chunksOf(size_t pieces, size_t workers, size_t lineRows,
                                                size_t rowsPerPiece, size_t piecesPerRow) {
  auto firstRow = [=](size_t piece) { return piece / piecesPerRow * rowsPerPiece; };
  PieceQueue<decltype(firstRow)> queue(pieces, workers, lineRows, firstRow);
  std::vector<std::pair<size_t, size_t>> chunks;
  size_t first = 0;
  size_t end = 0;
  while (queue.next(first, end)) chunks.emplace_back(first, end);
  return chunks;
}

TEST(ThreadedReads, ChunksCoverThePiecesInOrderLargeFirstOnCacheLines) {
  struct Case {
    const char* name;
    size_t pieces, workers, lineRows, rowsPerPiece, piecesPerRow;
  };
  const Case cases[] = {
      {"a window of 3 x 3 tiles of 48 rows, 2 workers", 9, 2, 64, 48, 3},
      {"512 strips of 16 rows of words, 15 workers", 512, 15, 32, 16, 1},
      {"row-major: any row will do", 100, 7, 1, 16, 1},
      {"more workers than pieces", 3, 5, 64, 16, 1},
      {"one piece", 1, 4, 64, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = chunksOf(c.pieces, c.workers, c.lineRows, c.rowsPerPiece, c.piecesPerRow);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().first, 0u);
    EXPECT_EQ(chunks.back().second, c.pieces);
    EXPECT_EQ(chunks.back().second - chunks.back().first, 1u) << "the last chunk is one piece";
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto [first, end] = chunks[i];
      EXPECT_LT(first, end);
      if (i > 0) {
        EXPECT_EQ(first, chunks[i - 1].second);
      }
      const size_t share = std::max<size_t>(1, (c.pieces - first) / (2 * c.workers));
      EXPECT_GE(end - first, share);
      EXPECT_LE(end - first, share + share / 8);
      // An end moves to a piece that starts a cache line of a column where one lies in reach.
      bool lineInReach = false;
      for (size_t p = first + share; p <= first + share + share / 8 && p < c.pieces; ++p) {
        lineInReach = lineInReach || (p / c.piecesPerRow * c.rowsPerPiece) % c.lineRows == 0;
      }
      const bool onLine =
          end == c.pieces || (end / c.piecesPerRow * c.rowsPerPiece) % c.lineRows == 0;
      EXPECT_TRUE(onLine || !lineInReach) << "chunk " << i;
    }
  }
}

TEST(ThreadedReads, WorkersTakingChunksAtOnceTakeEveryPieceOnce) {
  const size_t pieces = 5000;
  auto firstRow = [](size_t piece) { return piece * 16; };
  PieceQueue<decltype(firstRow)> queue(pieces, 8, 32, firstRow);
  std::vector<std::atomic<int>> taken(pieces);
  runOnThreads(8, [&](size_t) {
    size_t first = 0;
    size_t end = 0;
    while (queue.next(first, end)) {
      for (size_t p = first; p < end; ++p) taken[p].fetch_add(1);
    }
  });
  for (size_t p = 0; p < pieces; ++p) ASSERT_EQ(taken[p].load(), 1) << "piece " << p;
}

}  // namespace

// The cost model: a read uses no more workers than the pool runs, than its
// pieces, or than give each worker its start-up's worth of decoding.
TEST(ThreadedReads, TheCostModelGivesAReadTheWorkersThatHelpIt) {
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t requested;
    size_t pieces;
    uint64_t pieceBytes;
  };
  const Case cases[] = {
      {"window of nine deflate tiles", COMPRESSION_ADOBE_DEFLATE, 0, 9, 196608},
      {"window of 32 uncompressed strips", COMPRESSION_NONE, 0, 32, 131072},
      {"four uncompressed tiles", COMPRESSION_NONE, 0, 4, 262144},
      {"two tiny strips", COMPRESSION_LZW, 0, 2, 100},
      {"far more threads than CPUs", COMPRESSION_LZW, 4096, 512, 262144},
      {"one thread asked", COMPRESSION_LZW, 1, 512, 262144},
      {"old-style JPEG", COMPRESSION_OJPEG, 0, 512, 262144},
  };
  gThreadsAsAsked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t bytes = c.pieces * c.pieceBytes;
    const size_t n = workerCount(c.compression, c.requested, c.pieces, bytes);
    const double work = double(bytes) * decodeNanosPerByte(c.compression);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, poolWorkers());
    EXPECT_LE(n, c.pieces);
    if (n > 1) {
      EXPECT_LE(double(n) * kWorkerStartNanos, work);
    }
    if (c.requested == 1 || c.compression == COMPRESSION_OJPEG) {
      EXPECT_EQ(n, 1u);
    }
  }
  // The deflate window decodes for about 3.5 ms: a worker for each tile
  // where the pool has them.
  EXPECT_EQ(workerCount(COMPRESSION_ADOBE_DEFLATE, 0, 9, 9 * 196608),
            std::min<size_t>(9, poolWorkers()));
  gThreadsAsAsked = true;
}
