// Ranges read over HTTP from nginx, straight and through the fault proxy:
// the bytes, the size from the first answer, one kept-alive connection, and
// each fault once: what is retried, what fails and with which error. Over
// HTTPS, verified; with the settings' headers on every request.
#include "gateway/range_fetcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

#include "base/messages.h"
#include "gateway/http_settings.h"
#include "gateway/url_text.h"
#include "tests/support/in_call.h"
#include "tests/support/remote_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Not a multiple of the step or lengths the tests read by, so the reads near the end meet a short
// last range.
constexpr uint64_t kDataSize = 300000;
// 1073741824 bytes, far above both served files, so a server that ignores ranges may still send
// the whole file to any fetcher opened with it.
constexpr uint64_t kNoLimit = 1u << 30;

// Each byte depends on its offset, so bytes read from the wrong place show up in a comparison. The
// i * 7 term alone would repeat every 256 bytes; i >> 8 moves each such block up by one (byte 0 is
// 0, byte 256 is 1793 mod 256 = 1), and the whole repeats only after 65536. A different salt
// changes the byte at every offset.
std::vector<uint8_t> pattern(uint64_t size, unsigned salt) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + salt);
  return bytes;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete on return.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The bytes a correct read returns: both ends are held to the size, so a range across the end is
// cut and one past it is empty. Of 300000 bytes, offset 299990 and length 1000 give the last 10.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length) {
  const uint64_t end = std::min<uint64_t>(bytes.size(), offset + length);
  return {bytes.begin() + std::min<uint64_t>(offset, end), bytes.begin() + end};
}

// Quick retries: the waits are not what these tests look at.
HttpSettings quickSettings(int retries = 3) {
  HttpSettings s;
  s.connectTimeoutMs = 2000;
  // Short enough that the proxy's delay of 2500 ms in the stalled case runs into it.
  s.stallTimeoutSeconds = 1;
  // Counts the attempts after the first: 3 retries allow 4 attempts.
  s.retries = retries;
  s.backoffFirstMs = 1;
  s.backoffCapMs = 5;
  return s;
}

// Ties each kind to the message record whose id the raised error must carry. The default serves
// httpStatus, an error status with no record of its own; callers pass the kind of a failure, not
// none, which would land there too.
const Message& recordOf(FetchFailureKind kind) {
  switch (kind) {
    case FetchFailureKind::notFound:
      return kHttpNotFound;
    case FetchFailureKind::forbidden:
      return kHttpForbidden;
    case FetchFailureKind::rangeNotSatisfiable:
      return kHttpRangeNotSatisfiable;
    case FetchFailureKind::retriesExhausted:
      return kHttpRetriesExhausted;
    case FetchFailureKind::transfer:
      return kHttpTransfer;
    case FetchFailureKind::badResponse:
      return kHttpBadResponse;
    case FetchFailureKind::changed:
      return kRemoteFileChanged;
    case FetchFailureKind::rangesIgnored:
      return kHttpRangesIgnored;
    default:
      return kHttpStatus;
  }
}

// The error the module raises for the failure, as the host gets it.
HostMessage raisedFor(const RangeFetcher& fetcher, const FetchFailure& failure) {
  // The raise leaves the lambda as an error of the call, and runInCall hands it back as a result.
  // A raise that did not happen is recorded without ending the caller's loop over its cases.
  const HostCallResult result = runInCall([&](zuArray**) { raiseFetchFailure(fetcher, failure); });
  EXPECT_FALSE(result.ok);
  return result.error;
}

// One server and one directory serve the whole suite, so the tests share the proxy as well; those
// that go through it put a tag in their URL. Each test opens its own RangeFetcher, so a size or
// connection learned in one does not reach the next.
class RangeFetcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    // Both files are in place before the server that serves them starts.
    writeFile(root_->file("data.bin"), pattern(kDataSize, 0));
    // Stands in for a changed data.bin: ten bytes longer, and with salt 3 different at every
    // offset.
    writeFile(root_->file("other.bin"), pattern(kDataSize + 10, 3));
    server_ = std::make_unique<RemoteServer>(root_->path());
  }
  static void TearDownTestSuite() {
    // The server goes before the directory it serves from.
    server_.reset();
    root_.reset();
  }
  // A fatal failure here keeps the test body from running, so a server that did not start is
  // reported as that and not as failed reads.
  void SetUp() override { ASSERT_TRUE(server_->running()); }

  static std::unique_ptr<TempDir> root_;
  static std::unique_ptr<RemoteServer> server_;
};

std::unique_ptr<TempDir> RangeFetcherTest::root_;
std::unique_ptr<RemoteServer> RangeFetcherTest::server_;

TEST_F(RangeFetcherTest, ReadsRangesOnOneConnectionWithTheSizeFromTheFirstAnswer) {
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  RangeFetcher fetcher;
  // Straight to nginx without the proxy, so the counts below are those of the fetcher alone.
  openRangeFetcher(fetcher, server_->directUrl("data.bin"), quickSettings(), kNoLimit);
  std::vector<uint8_t> got;
  ASSERT_TRUE(fetchRange(fetcher, 0, 65536, got).ok());
  EXPECT_EQ(got, slice(data, 0, 65536));
  EXPECT_TRUE(fetcher.sizeKnown);
  EXPECT_EQ(fetcher.size, kDataSize);
  ASSERT_TRUE(fetchRange(fetcher, 123457, 1000, got).ok());
  EXPECT_EQ(got, slice(data, 123457, 1000));
  // Past the end: as far as the file goes, then nothing, without asking.
  ASSERT_TRUE(fetchRange(fetcher, kDataSize - 10, 1000, got).ok());
  EXPECT_EQ(got, slice(data, kDataSize - 10, 1000));
  // The size is known by now, so a range that starts at it is answered with success and no bytes.
  // A fetcher that does not know the size yet has to ask and gets a 416, as the past_the_end case
  // below shows.
  ASSERT_TRUE(fetchRange(fetcher, kDataSize, 10, got).ok());
  EXPECT_TRUE(got.empty());
  // Four reads, three requests: the last one never left the fetcher.
  EXPECT_EQ(fetcher.requests, 3u);
  EXPECT_EQ(fetcher.connectsOpened, 1);

  std::vector<std::string> ranges;
  // The end of an HTTP byte range is inclusive: 1000 bytes from 123457 end at 124456. The third
  // request asks for 10 bytes, not the 1000 wanted, because the fetcher cuts it to the size it
  // learned from the first answer.
  for (const ServedRequest& r : server_->requests()) {
    if (r.path == "/data.bin") ranges.push_back(r.range + " " + std::to_string(r.bytesSent));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-65535 65536", "bytes=123457-124456 1000",
                                              "bytes=299990-299999 10"}));
}

// One read through the proxy by a fresh fetcher, and the outcome expected of it.
struct FaultCase {
  const char* name;
  std::string faults;  // for the proxy; a tag of the case's own is added
  const char* file;
  uint64_t offset, length;
  // The value none stands for a read that succeeds, whose bytes are then compared; any other kind
  // is also raised as an error and its message checked.
  FetchFailureKind kind;
  // Status of the last answer; 0 where none arrived in time. A connection reset during the body
  // keeps its 206.
  long status;
  // Requests made, the first included; 0 leaves the number unchecked.
  int attempts;
  int retries = 3;
  // Largest file accepted whole from a server that answers 200 to a range request.
  uint64_t wholeLimit = kNoLimit;
  uint64_t cutTo = 0;  // a body short on every attempt: the bytes that came, each
                       // attempt asking for the rest
};

TEST_F(RangeFetcherTest, EachFaultIsRetriedOrFailsWithItsOwnKind) {
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  using K = FetchFailureKind;
  // Attempts follow from faults and retries: 503_twice takes two failures and a success,
  // 500_always one attempt and 3 retries, stalled one and 1. A short body is continued, not
  // restarted: short_always gets 10 bytes from each of 4 attempts and succeeds with 40, marked as
  // cut short, while a connection reset every time is a failure. Statuses 400, 403, 404 and 416
  // end the read at the first answer. With ranges ignored, the 300000-byte file fits the default
  // limit but not 100000.
  const FaultCase cases[] = {
      {"plain", "", "data.bin", 1000, 5000, K::none, 206, 1},
      {"delayed", "delay=50", "data.bin", 1000, 5000, K::none, 206, 1},
      {"503_twice", "status=503,times=2", "data.bin", 1000, 5000, K::none, 206, 3},
      {"429_once", "status=429,times=1", "data.bin", 1000, 5000, K::none, 206, 2},
      {"500_always", "status=500", "data.bin", 1000, 5000, K::retriesExhausted, 500, 4},
      {"503_at_a_rate", "status=503,rate=0.3,seed=5", "data.bin", 0, 100, K::none, 206, 0},
      {"reset_once", "reset=100,times=1", "data.bin", 0, 100000, K::none, 206, 2},
      {"reset_always", "reset=100", "data.bin", 0, 100000, K::retriesExhausted, 206, 4},
      {"short_once", "short=10,times=1", "data.bin", 0, 5000, K::none, 206, 2},
      {"short_always", "short=10", "data.bin", 0, 5000, K::none, 206, 4, 3, kNoLimit, 40},
      {"stalled", "delay=2500", "data.bin", 0, 100, K::retriesExhausted, 0, 2, 1},
      {"404", "status=404", "data.bin", 0, 100, K::notFound, 404, 1},
      {"403", "status=403", "data.bin", 0, 100, K::forbidden, 403, 1},
      {"400", "status=400", "data.bin", 0, 100, K::httpStatus, 400, 1},
      {"missing_file", "", "missing.bin", 0, 100, K::notFound, 404, 1},
      {"past_the_end", "", "data.bin", kDataSize + 5, 100, K::rangeNotSatisfiable, 416, 1},
      {"ranges_ignored_small", "norange=1", "data.bin", 1000, 5000, K::none, 200, 1},
      {"ranges_ignored_large", "norange=1", "data.bin", 1000, 5000, K::rangesIgnored, 200, 1, 3,
       100000},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The comma is needed only after other faults: plain sends "tag=plain", 503_twice sends
    // "status=503,times=2,tag=503_twice".
    const std::string faults = c.faults + (c.faults.empty() ? "" : ",") + "tag=" + c.name;
    // New for each case: a size known from an earlier one would cut past_the_end to nothing before
    // the server was asked.
    RangeFetcher fetcher;
    openRangeFetcher(fetcher, server_->url(c.file, faults), quickSettings(c.retries), c.wholeLimit);
    std::vector<uint8_t> got;
    const FetchFailure failure = fetchRange(fetcher, c.offset, c.length, got);
    EXPECT_EQ(failure.kind, c.kind) << failure.detail;
    EXPECT_EQ(failure.status, c.status);
    // How many answers fail at a given rate is up to the proxy's draws, so 503_at_a_rate fixes
    // only the result.
    if (c.attempts > 0) {
      EXPECT_EQ(failure.attempts, c.attempts);
    }
    // A read can succeed and still be cut short, so a caller that needs every byte has to look at
    // this flag as well as at the kind.
    EXPECT_EQ(failure.cutShort, c.cutTo > 0);
    if (c.kind == K::none) {
      // For short_always, the first 40 bytes of the range, which also shows that the pieces were
      // joined in order.
      EXPECT_EQ(got, slice(data, c.offset, c.cutTo ? c.cutTo : c.length));
    } else {
      const HostMessage raised = raisedFor(fetcher, failure);
      EXPECT_EQ(raised.id, recordOf(c.kind).id);
      // rfind from position 0 can match only at the start, so this tests that the message begins
      // with the URL.
      EXPECT_EQ(raised.message.rfind(urlForMessages(fetcher.url) + ": ", 0), 0u) << raised.message;
      // A stalled read got no status, so there is none to find in its message.
      if (c.status) {
        EXPECT_NE(raised.message.find("HTTP " + std::to_string(c.status)), std::string::npos)
            << raised.message;
      }
    }
  }
}

TEST_F(RangeFetcherTest, AnswersThatAlwaysFailAtARateAllComeRight) {
  // Many ranges through one fetcher with a fifth of the answers 503: every
  // one is read, each right.
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  RangeFetcher fetcher;
  // With 5 retries a range is lost only if six answers in a row are 503.
  openRangeFetcher(fetcher, server_->url("data.bin", "status=503,rate=0.2,seed=11,tag=many"),
                   quickSettings(5), kNoLimit);
  std::vector<uint8_t> got;
  // The offsets run from 0 to 299190, 31 ranges with gaps between them; the last has only 810
  // bytes left, and slice cuts the expected bytes the same way.
  for (uint64_t offset = 0; offset < kDataSize; offset += 9973) {
    ASSERT_TRUE(fetchRange(fetcher, offset, 4096, got).ok()) << offset;
    EXPECT_EQ(got, slice(data, offset, 4096));
  }
  // The right side is the number of ranges rounded up, 309972 / 9973 = 31, so more requests than
  // that means at least one was retried.
  EXPECT_GT(fetcher.requests, (kDataSize + 9972) / 9973);
}

TEST_F(RangeFetcherTest, AServerThatIgnoresRangesIsReadOnceWhole) {
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  RangeFetcher fetcher;
  openRangeFetcher(fetcher, server_->url("data.bin", "norange=1,tag=once"), quickSettings(),
                   kNoLimit);
  std::vector<uint8_t> got;
  ASSERT_TRUE(fetchRange(fetcher, 0, 100, got).ok());
  // Far outside the 100 bytes asked for first, yet no second request is made: the whole body of
  // the first answer was kept.
  ASSERT_TRUE(fetchRange(fetcher, 200000, 100, got).ok());
  EXPECT_EQ(got, slice(data, 200000, 100));
  EXPECT_EQ(fetcher.requests, 1u);
  // Here the size comes from a 200 answer with the full body, not from a 206 to a range.
  EXPECT_EQ(fetcher.size, kDataSize);
}

TEST_F(RangeFetcherTest, AFileChangedBetweenReadsIsAnError) {
  RangeFetcher fetcher;
  openRangeFetcher(fetcher, server_->url("data.bin", "swap=other.bin,tag=changed"), quickSettings(),
                   kNoLimit);
  std::vector<uint8_t> got;
  ASSERT_TRUE(fetchRange(fetcher, 0, 100, got).ok());
  // These bytes were not part of the first read, so the fetcher must ask again, and the proxy now
  // answers from other.bin. Bytes of two files must not be mixed in one image, so this is a
  // failure and not a fresh start.
  const FetchFailure failure = fetchRange(fetcher, 100, 100, got);
  EXPECT_EQ(failure.kind, FetchFailureKind::changed);
  EXPECT_EQ(raisedFor(fetcher, failure).id, kRemoteFileChanged.id);
}

TEST_F(RangeFetcherTest, TlsIsVerifiedAndAFailedHandshakeIsNotRetried) {
  // nginx speaks plain HTTP on its port: the handshake fails at once.
  const std::string plain = server_->directUrl("data.bin");
  RangeFetcher fetcher;
  // substr(4) drops "http" and keeps "://" and the rest, which leaves the same host and port under
  // https.
  openRangeFetcher(fetcher, "https" + plain.substr(4), quickSettings(), kNoLimit);
  std::vector<uint8_t> got;
  const FetchFailure failure = fetchRange(fetcher, 0, 100, got);
  EXPECT_EQ(failure.kind, FetchFailureKind::transfer) << failure.detail;
  // Three retries were allowed; none was used.
  EXPECT_EQ(failure.attempts, 1);
  EXPECT_EQ(raisedFor(fetcher, failure).id, kHttpTransfer.id);
}

TEST_F(RangeFetcherTest, HttpsIsVerifiedByTheSystemsStoreOrTheCaFileAndNeverRetried) {
  // nginx's certificate signs itself, for 127.0.0.1 alone: the system's
  // store does not know it, and with it as the CA another host name fails.
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  struct Case {
    const char* name;
    std::string url;
    // Without a value the variable is unset, which leaves verification to the system's store.
    std::optional<std::string> caFile;
    // Whether the handshake is to succeed; where it is not, the read must fail before any byte of
    // the file arrives.
    bool verified;
  };
  // The query carries a word that must not turn up in an error, which the checks on the failed
  // cases look for.
  const Case cases[] = {
      {"ca_file", server_->httpsUrl("data.bin?sig=secret"), server_->certFile(), true},
      {"system_store", server_->httpsUrl("data.bin?sig=secret"), std::nullopt, false},
      {"other_host_name", server_->httpsUrl("data.bin?sig=secret", "localhost"),
       server_->certFile(), false},
      {"missing_ca_file", server_->httpsUrl("data.bin?sig=secret"), root_->file("no-ca.pem"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSettings settings;
    {
      // Set only while the settings are read: from there on the CA file travels in the settings,
      // and the fetcher is opened with the variable already restored.
      const ScopedEnv ca("OVLEN_HTTP_CA_FILE", c.caFile);
      settings = httpSettingsFromEnvironment();
    }
    // Only the waits are replaced. Taking quick as a whole would lose the CA file that the
    // environment gave.
    const HttpSettings quick = quickSettings();
    settings.connectTimeoutMs = quick.connectTimeoutMs;
    settings.backoffFirstMs = quick.backoffFirstMs;
    settings.backoffCapMs = quick.backoffCapMs;
    RangeFetcher fetcher;
    openRangeFetcher(fetcher, c.url, settings, kNoLimit);
    std::vector<uint8_t> got;
    const FetchFailure failure = fetchRange(fetcher, 1000, 5000, got);
    if (c.verified) {
      ASSERT_TRUE(failure.ok()) << failure.detail;
      EXPECT_EQ(got, slice(data, 1000, 5000));
      ASSERT_TRUE(fetchRange(fetcher, 200000, 100, got).ok());
      EXPECT_EQ(got, slice(data, 200000, 100));
      EXPECT_EQ(fetcher.connectsOpened, 1);  // one handshake
      continue;
    }
    EXPECT_EQ(failure.kind, FetchFailureKind::transfer) << failure.detail;
    // A certificate that fails verification once would fail again, so the settings' retries are
    // not spent on it.
    EXPECT_EQ(failure.attempts, 1);
    EXPECT_EQ(fetcher.requests, 1u);
    const HostMessage raised = raisedFor(fetcher, failure);
    EXPECT_EQ(raised.id, kHttpTransfer.id);
    const std::string shown = urlForMessages(c.url);
    EXPECT_EQ(shown.find('?'), std::string::npos);
    EXPECT_EQ(raised.message.rfind(shown + ": ", 0), 0u) << raised.message;
    // Searched in the whole message, since the text after the URL could repeat the query too.
    EXPECT_EQ(raised.message.find("secret"), std::string::npos) << raised.message;
  }
}

TEST_F(RangeFetcherTest, TheSettingsHeadersGoWithEveryRequestRetriesIncluded) {
  // nginx answers /private/ only to the token: the first answer a 503 from
  // the proxy, the retry and a second range reach nginx with it.
  const std::vector<uint8_t> data = pattern(kDataSize, 0);
  HttpSettings settings = quickSettings();
  // The header with an empty value comes first: it must not keep the token after it from being
  // sent.
  settings.headers = {{"X-Empty", ""}, {"Authorization", "Bearer " + server_->privateToken()}};
  RangeFetcher fetcher;
  openRangeFetcher(fetcher, server_->url("private/data.bin", "status=503,times=1,tag=private"),
                   settings, kNoLimit);
  std::vector<uint8_t> got;
  ASSERT_TRUE(fetchRange(fetcher, 0, 1000, got).ok());
  EXPECT_EQ(got, slice(data, 0, 1000));
  ASSERT_TRUE(fetchRange(fetcher, 150000, 1000, got).ok());
  EXPECT_EQ(got, slice(data, 150000, 1000));
  // The 503, its retry and the second range.
  EXPECT_EQ(fetcher.requests, 3u);

  // The settings are changed after the first fetcher has finished, and a second one is opened with
  // them, straight to nginx, so the 403 is the server's own answer.
  settings.headers = {{"Authorization", "Bearer not-the-token"}};
  RangeFetcher refused;
  openRangeFetcher(refused, server_->directUrl("private/data.bin"), settings, kNoLimit);
  const FetchFailure failure = fetchRange(refused, 0, 1000, got);
  EXPECT_EQ(failure.kind, FetchFailureKind::forbidden);
  EXPECT_EQ(failure.status, 403);
  // Header values are credentials, so a refused one must not be repeated in the error.
  EXPECT_EQ(raisedFor(refused, failure).message.find("not-the-token"), std::string::npos);
}

TEST_F(RangeFetcherTest, ErrorsNameTheUrlWithoutSecretsAndGiveTheStatus) {
  const std::string shown = server_->url("data.bin", "status=404,tag=named");
  // The same URL with a user, a password and a query added around it. The message must show it as
  // it was before, with the proxy's faults still in it, since only the added parts are secret.
  const std::string url =
      "http://user:secret@" + shown.substr(std::string("http://").size()) + "?sig=secret";
  const HostCallResult result = runInCall([&](zuArray**) {
    RangeFetcher fetcher;
    openRangeFetcher(fetcher, url, quickSettings(), kNoLimit);
    std::vector<uint8_t> got;
    const FetchFailure failure = fetchRange(fetcher, 0, 100, got);
    // A read that succeeded would raise nothing, and the call would come back ok, which the
    // assertion after it reports.
    if (!failure.ok()) raiseFetchFailure(fetcher, failure);
  });
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error.id, kHttpNotFound.id);
  EXPECT_EQ(result.error.message, shown + ": the server answered HTTP 404 (not found).");
}

TEST(UrlForMessages, DropsUserinfoQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/a.tif", "http://host/a.tif"},
      {"https://user:pw@host:8443/a/b.tif?X-Sig=abc&e=1", "https://host:8443/a/b.tif"},
      {"https://host/a.tif#part", "https://host/a.tif"},
      {"https://user@host", "https://host"},
      {"http://host/odd@name.tif", "http://host/odd@name.tif"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(urlForMessages(url), shown) << url;
}

TEST(HttpSettings, TheEnvironmentOverridesEachDefault) {
  const HttpSettings defaults;
  HttpSettings s;
  {
    // Given in seconds and kept in milliseconds, so fractions count: 2.5 becomes 2500.
    const ScopedEnv connect("OVLEN_HTTP_CONNECT_TIMEOUT", "2.5");
    const ScopedEnv stall("OVLEN_HTTP_STALL_TIMEOUT", "0.2");
    // Text that is no number leaves the default in place and raises nothing, unlike a bad header
    // line, which is refused.
    const ScopedEnv retries("OVLEN_HTTP_RETRIES", "not a number");
    const ScopedEnv ca("OVLEN_HTTP_CA_FILE", "/etc/private-ca.pem");
    // The line break at the end does not start a third, empty header.
    const ScopedEnv headers("OVLEN_HTTP_HEADERS", "Authorization: Bearer abc\r\nX-Tenant: 7\r\n");
    s = httpSettingsFromEnvironment();
  }
  EXPECT_EQ(s.connectTimeoutMs, 2500);
  EXPECT_EQ(s.stallTimeoutSeconds, 1);  // whole seconds, at least one
  EXPECT_EQ(s.retries, defaults.retries);
  EXPECT_EQ(s.caFile, "/etc/private-ca.pem");
  ASSERT_EQ(s.headers.size(), 2u);
  EXPECT_EQ(s.headers[0].name + "|" + s.headers[0].value, "Authorization|Bearer abc");
  EXPECT_EQ(s.headers[1].name + "|" + s.headers[1].value, "X-Tenant|7");
  // Unset explicitly, so that values in the environment the tests are run from cannot reach the
  // second reading. The stall timeout and retries are not unset, and so not compared.
  const ScopedEnv noConnect("OVLEN_HTTP_CONNECT_TIMEOUT", std::nullopt);
  const ScopedEnv noCa("OVLEN_HTTP_CA_FILE", std::nullopt);
  const ScopedEnv noHeaders("OVLEN_HTTP_HEADERS", std::nullopt);
  const HttpSettings unset = httpSettingsFromEnvironment();
  EXPECT_EQ(unset.connectTimeoutMs, defaults.connectTimeoutMs);
  EXPECT_TRUE(unset.caFile.empty());
  EXPECT_TRUE(unset.headers.empty());
}

// "name|value" for each header, the line number for a bad one.
std::vector<std::string> shown(const HeaderLines& lines) {
  std::vector<std::string> out;
  for (const HttpHeader& h : lines.headers) out.push_back(h.name + "|" + h.value);
  if (lines.badLine) out.push_back("bad line " + std::to_string(lines.badLine));
  return out;
}

TEST(HttpSettings, HeaderLinesAreHeadersOrTheFirstBadOneIsNamed) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {"", {}},
      {"Authorization: Bearer abc", {"Authorization|Bearer abc"}},
      {"A: 1\r\n\r\n \t \nB:2\n", {"A|1", "B|2"}},
      {"X-Key: \t v a l \t", {"X-Key|v a l"}},
      {"X-Url: http://h:80/p", {"X-Url|http://h:80/p"}},
      {"X-Empty:", {"X-Empty|"}},
      {"X!#$%&'*+-.^_`|~9: 1", {"X!#$%&'*+-.^_`|~9|1"}},
      {"X-Tab: a\tb", {"X-Tab|a\tb"}},
      {"X-Utf8: caf\xc3\xa9", {"X-Utf8|caf\xc3\xa9"}},
      {"A: 1\nBearer secret", {"bad line 2"}},
      {": secret", {"bad line 1"}},
      {"Authorization : secret", {"bad line 1"}},
      {" Authorization: secret", {"bad line 1"}},  // a folded line
      {"X-Key\x01: secret", {"bad line 1"}},
      {"X-Key@1: secret", {"bad line 1"}},
      {"A: 1\n\nX-Key: sec\rret", {"bad line 3"}},
      {"X-Key: sec\x7fret", {"bad line 1"}},
      {"Range: bytes=0-1", {"bad line 1"}},
      {"if-match: *", {"bad line 1"}},
  };
  for (const auto& [text, expected] : cases) {
    const HeaderLines lines = parseHeaderLines(text);
    EXPECT_EQ(shown(lines), expected) << text;
    // The fault is an empty text, not a null pointer, when no line is bad, so it can be read
    // without a check.
    EXPECT_EQ(*lines.fault != '\0', lines.badLine != 0) << text;
  }
}

TEST(HttpSettings, ABadHeaderLineIsRefusedWithoutItsText) {
  const ScopedEnv headers("OVLEN_HTTP_HEADERS", "X-Tenant: 7\nAuthorization Bearer secret");
  // The refusal comes from reading the settings, before any fetcher exists or any request is sent.
  const HostCallResult result = runInCall([](zuArray**) { httpSettingsFromEnvironment(); });
  ASSERT_FALSE(result.ok);
  // The whole message is compared: it gives the line number and what is wrong, but none of the
  // line's text.
  EXPECT_EQ(result.error.id, kInvalidHttpHeaders.id);
  EXPECT_EQ(result.error.message,
            "Line 2 of OVLEN_HTTP_HEADERS is not a request header \"Name: value\": it has no "
            "colon. (The line is not shown: it may hold a credential.)");
}

}  // namespace
