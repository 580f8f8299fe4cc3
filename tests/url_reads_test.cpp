// A file read by URL gives what the same file read from the disk gives,
// byte for byte: every directory of the corpus, whole and by region, on one
// thread and many, in both orders; through the fault proxy too, and from a
// private server or over HTTPS with the environment's headers and CA file.
// And the request names its file by "filename" or by "url", never both.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/messages.h"
#include "tests/support/corpus_manifest.h"
#include "tests/support/module_call.h"
#include "tests/support/read_outcome.h"
#include "tests/support/read_variants.h"
#include "tests/support/remote_server.h"
#include "tests/support/scoped_env.h"

namespace {

class UrlReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<RemoteServer>(OVLEN_CORPUS_DIR); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->running()); }

  // The local read of the request and the read of the same file by url.
  static void expectAlike(ReadRequest local, const std::string& url) {
    ReadRequest remote = local;
    remote.filename.clear();
    remote.url = url;
    const ReadOutcome fromDisk =
        renamedIn(readOutcome(local, size_t(1) << 30), local.filename, url);
    EXPECT_TRUE(sameOutcome(readOutcome(remote, size_t(1) << 30), fromDisk, "by url"));
  }

  static std::unique_ptr<RemoteServer> server_;
};

std::unique_ptr<RemoteServer> UrlReads::server_;

TEST_F(UrlReads, EveryCorpusDirectoryReadsAsFromTheDisk) {
  for (const ManifestRow& row : manifestRows()) {
    ReadRequest request;
    if (!requestOfRow(row, request)) continue;
    for (const ReadVariant& v : kReadVariants) {
      SCOPED_TRACE(row.file + " " + row.dirIndex + " " + v.name);
      expectAlike(withVariant(request, v), server_->directUrl(row.file));
    }
  }
  EXPECT_GT(server_->requests().size(), manifestRows().size());
}

TEST_F(UrlReads, ASmallFileTakesOneRequest) {
  // Header, directory and image lie in the first read.
  const char* file = "libtiff/minisblack-1c-8b.tiff";
  const size_t before = server_->requests().size();
  ReadRequest request;
  request.url = server_->directUrl(file);
  request.index = 1;
  ASSERT_TRUE(readOutcome(request).ok);
  const std::vector<ServedRequest> served = server_->requests();
  ASSERT_EQ(served.size(), before + 1);
  EXPECT_EQ(served.back().range, "bytes=0-65535");
}

TEST_F(UrlReads, ReadsThroughFaultsAsFromTheDisk) {
  // A tiled and a stripped file, each with every fifth answer a 503, a
  // reset and a short body once, and from a server that ignores ranges.
  const char* files[] = {"libtiff/quad-tile.jpg.tiff", "pillow/16bit.deflate.tif"};
  const char* faults[] = {"status=503,rate=0.2,seed=3", "reset=100,times=1", "short=50,times=1",
                          "norange=1"};
  int tag = 0;
  for (const char* file : files) {
    for (const char* f : faults) {
      SCOPED_TRACE(std::string(file) + " " + f);
      ReadRequest request;
      request.filename = std::string(OVLEN_CORPUS_DIR "/") + file;
      request.index = 1;
      request.threads = 0;
      expectAlike(request, server_->url(file, std::string(f) + ",tag=" + std::to_string(++tag)));
    }
  }
}

TEST_F(UrlReads, TheEnvironmentsHeadersAndCaFileReachEveryRequest) {
  // nginx serves /private/ to the token alone, and HTTPS with a certificate
  // that signs itself. A tiled file on many threads: many requests.
  const char* file = "libtiff/quad-tile.jpg.tiff";
  const std::string local = std::string(OVLEN_CORPUS_DIR "/") + file;
  const std::string token = server_->privateToken();
  const std::string header = "Authorization: Bearer " + token;
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> headers, caFile;
    const Message* record;  // nullptr: reads as from the disk
  };
  const Case cases[] = {
      {"private", server_->directUrl(std::string("private/") + file), header, std::nullopt,
       nullptr},
      {"private_among_headers",
       server_->url(std::string("private/") + file, "status=503,rate=0.2,seed=9,tag=private"),
       "X-Tenant: 7\r\n" + header + "\r\n", std::nullopt, nullptr},
      {"private_over_https", server_->httpsUrl(std::string("private/") + file), header,
       server_->certFile(), nullptr},
      {"public_over_https", server_->httpsUrl(file), std::nullopt, server_->certFile(), nullptr},
      {"private_without_token", server_->directUrl(std::string("private/") + file), std::nullopt,
       std::nullopt, &kHttpForbidden},
      {"private_wrong_token", server_->directUrl(std::string("private/") + file),
       "Authorization: Bearer " + token + "-wrong", std::nullopt, &kHttpForbidden},
      {"not_a_header_line", server_->directUrl(std::string("private/") + file),
       "Authorization Bearer " + token, std::nullopt, &kInvalidHttpHeaders},
      {"https_unverified", server_->httpsUrl(std::string("private/") + file), header, std::nullopt,
       &kHttpTransfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv headers("OVLEN_HTTP_HEADERS", c.headers);
    const ScopedEnv caFile("OVLEN_HTTP_CA_FILE", c.caFile);
    ReadRequest request;
    request.filename = local;
    request.index = 1;
    request.threads = 0;
    if (!c.record) {
      expectAlike(request, c.url);
      continue;
    }
    request.filename.clear();
    request.url = c.url;
    const HostCallResult result = readTiff(request);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, c.record->id);
    EXPECT_EQ(result.error.message.find(token), std::string::npos) << result.error.message;
  }
}

TEST_F(UrlReads, TheRequestNamesItsFileOnceAndByHttp) {
  const std::string url = server_->directUrl("pillow/16bit.deflate.tif");
  struct Case {
    const char* name;
    std::string filename, url;
    const Message& record;
  };
  const Case cases[] = {
      {"both", std::string(OVLEN_CORPUS_DIR "/pillow/16bit.deflate.tif"), url, kUrlAndFilename},
      {"not_http", "", "ftp://127.0.0.1/hopper.tif", kInvalidUrl},
      {"a_path", "", "/tmp/hopper.tif", kInvalidUrl},
      {"missing", "", server_->directUrl("no-such.tif?sig=secret"), kHttpNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRequest request;
    request.filename = c.filename;
    request.url = c.url;
    request.index = 1;
    const HostCallResult result = readTiff(request);
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, c.record.id);
    EXPECT_EQ(result.error.message.find("secret"), std::string::npos) << result.error.message;
  }
}

}  // namespace
