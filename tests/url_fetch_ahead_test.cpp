// A read by URL fetches the bytes of the blocks it touches before decoding,
// joined into few ranges on several connections, and each at most once:
// nginx's access log shows what was sent. A body that comes short on every
// attempt is a damaged block; a read that is interrupted while it waits for
// the network ends at once.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <tiffio.h>

#include <memory>
#include <numeric>

#include "base/messages.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/read_outcome.h"
#include "tests/support/remote_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kSide = 1024;
constexpr uint32_t kTile = 128;

// Noisy samples, so that every tile keeps most of its bytes under deflate.
TiffImage tiledImage() {
  TiffImage image;
  image.width = kSide;
  image.height = kSide;
  image.samplesPerPixel = 3;
  image.photometric = uint16_t(2);
  image.compression = 8;
  image.tileWidth = kTile;
  image.tileLength = kTile;
  fillPattern(image, 7);
  return image;
}

// The stored bytes of the tiles whose index pred accepts.
template <typename Pred>
uint64_t tileBytes(const std::string& path, Pred pred) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  uint64_t total = 0;
  for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
    if (pred(t)) total += TIFFGetStrileByteCount(tif, t);
  }
  TIFFClose(tif);
  return total;
}

uint64_t bytesSent(const std::vector<ServedRequest>& served, size_t from) {
  uint64_t total = 0;
  for (size_t i = from; i < served.size(); ++i) total += served[i].bytesSent;
  return total;
}

class UrlFetchAhead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    writeTiff(dir_->file("tiles.tif"), tiledImage());
    server_ = std::make_unique<RemoteServer>(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_->running()); }

  static ReadRequest local() {
    ReadRequest r;
    r.filename = dir_->file("tiles.tif");
    r.index = 1;
    return r;
  }
  static ReadRequest byUrl(const ReadRequest& request, const std::string& faults = "") {
    ReadRequest r = request;
    r.filename.clear();
    r.url = server_->url("tiles.tif", faults);
    return r;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<RemoteServer> server_;
};

std::unique_ptr<TempDir> UrlFetchAhead::dir_;
std::unique_ptr<RemoteServer> UrlFetchAhead::server_;

TEST_F(UrlFetchAhead, FetchesTheTouchedTilesOnceInFewRequests) {
  const std::string path = dir_->file("tiles.tif");
  const uint32_t across = kSide / kTile;
  // 200 × 200 from (300, 300): tiles 2 and 3 of rows 2 and 3.
  const auto inWindow = [&](uint32_t t) {
    return t / across >= 2 && t / across <= 3 && t % across >= 2 && t % across <= 3;
  };
  struct Case {
    const char* name;
    std::optional<RegionAxis> rows, cols;
    std::optional<double> threads;
    uint64_t touched;     // the tiles' stored bytes
    size_t mostRequests;  // after the two that open the file
  };
  const uint64_t all = tileBytes(path, [](uint32_t) { return true; });
  const Case cases[] = {
      {"whole_one_thread", std::nullopt, std::nullopt, std::nullopt, all, all / (256 * 1024) + 2},
      {"whole_threads", std::nullopt, std::nullopt, 0, all, all / (256 * 1024) + 2},
      {"every_4th", RegionAxis{0, 4, kSide - 1}, RegionAxis{0, 4, kSide - 1}, 0, all,
       all / (256 * 1024) + 2},
      {"window", RegionAxis{300, 1, 499}, RegionAxis{300, 1, 499}, 0, tileBytes(path, inWindow), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request = local();
    request.rows = c.rows;
    request.cols = c.cols;
    request.threads = c.threads;
    const ReadOutcome fromDisk = readOutcome(request);
    ASSERT_TRUE(fromDisk.ok) << fromDisk.error;
    const size_t before = server_->requests().size();
    EXPECT_TRUE(sameOutcome(readOutcome(byUrl(request)), fromDisk, "by url"));
    const std::vector<ServedRequest> served = server_->requests();
    // The header's block, then the directory's at the end of the file.
    ASSERT_GE(served.size(), before + 2);
    EXPECT_EQ(served[before].range, "bytes=0-65535");
    EXPECT_LE(served.size() - before - 2, c.mostRequests);
    // Neighbouring tiles come in one range; nothing is fetched twice.
    EXPECT_EQ(bytesSent(served, before + 2), c.touched);
  }
}

TEST_F(UrlFetchAhead, DescribingTakesNoneOfTheStrileArrays) {
  // 65536 tiles: each strile array is 256 KiB, beyond any first read.
  TiffImage image;
  image.width = 4096;
  image.height = 4096;
  image.tileWidth = 16;
  image.tileLength = 16;
  image.samples.assign(size_t(4096) * 4096, 3);
  writeTiff(dir_->file("many-tiles.tif"), image);
  ReadRequest request;
  request.url = server_->url("many-tiles.tif");
  request.index = 1;
  const size_t before = server_->requests().size();
  const HostCallResult described = describeTiff(request);
  ASSERT_TRUE(described.ok) << described.error.message;
  const std::vector<ServedRequest> served = server_->requests();
  EXPECT_LE(served.size() - before, 2u);  // the header's block, the directory's
  EXPECT_LE(bytesSent(served, before), 2u * 65536);
  // A window then reads the arrays and its own tiles.
  request.rows = RegionAxis{100, 1, 131};
  request.cols = RegionAxis{100, 1, 131};
  ReadRequest local = request;
  local.url.clear();
  local.filename = dir_->file("many-tiles.tif");
  EXPECT_TRUE(sameOutcome(readOutcome(request), readOutcome(local), "by url"));
}

TEST_F(UrlFetchAhead, ReadsThroughFaultsOnEveryConnection) {
  ReadRequest request = local();
  request.threads = 0;
  const ReadOutcome fromDisk = readOutcome(request);
  const char* faults[] = {"status=503,rate=0.05,seed=11", "status=503,rate=0.3,seed=4",
                          "reset=3000,rate=0.3,seed=9"};
  for (const char* f : faults) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(sameOutcome(readOutcome(byUrl(request, f)), fromDisk, "by url"));
  }
}

TEST_F(UrlFetchAhead, AFileSwappedAfterItsFirstReadIsAnError) {
  // After the first answer the server sends another file: every range
  // fetched ahead, on every connection, must see it, and none of its bytes
  // may reach the result.
  TiffImage other = tiledImage();
  fillPattern(other, 8);
  writeTiff(dir_->file("other.tif"), other);
  // nginx's ETag is the file's time and size, which a file written in the
  // same second, of the same size, would share.
  const struct timeval earlier[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(dir_->file("other.tif").c_str(), earlier), 0);
  for (const std::optional<double> threads : {std::optional<double>(), std::optional<double>(0)}) {
    SCOPED_TRACE(threads ? "threads" : "one thread");
    ReadRequest request =
        byUrl(local(), "swap=other.tif,tag=swapped" + std::to_string(bool(threads)));
    request.threads = threads;
    const HostCallResult result = readTiff(request);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, kRemoteFileChanged.id) << result.error.message;
  }
}

TEST_F(UrlFetchAhead, ABodyShortOnEveryAttemptIsADamagedBlock) {
  // The first answer (64 KiB) comes whole; every range after it is cut.
  setenv("OVLEN_HTTP_RETRIES", "1", 1);
  ReadRequest request = byUrl(local(), "short=70000,tag=cut");
  const ReadOutcome failed = readOutcome(request);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind(std::string(kDamagedBlock.id) + ":", 0), 0u) << failed.error;
  request.damaged = "zero";
  const ReadOutcome zeroed = readOutcome(request);
  EXPECT_TRUE(zeroed.ok) << zeroed.error;
  EXPECT_FALSE(zeroed.warnings.empty());
  unsetenv("OVLEN_HTTP_RETRIES");
}

TEST_F(UrlFetchAhead, AnInterruptEndsAReadThatWaitsForTheNetwork) {
  // Every answer waits 20 s: only an interrupt that stops the wait ends the
  // read before that.
  HostCallOptions options;
  int asked = 0;
  options.interrupted = [&] { return ++asked > 1; };
  ReadRequest request = byUrl(local(), "delay=20000,tag=slow");
  request.threads = 0;
  const HostCallResult result = readTiff(request, options);
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error.id, "host:interrupted") << result.error.message;
}

}  // namespace
