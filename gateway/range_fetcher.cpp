#include "gateway/range_fetcher.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "base/host_interface.h"
#include "base/messages.h"
#include "gateway/url_text.h"

namespace {

// Not std::to_string: its table of digits is a unique symbol, which would
// keep the module loaded after dlclose.
std::string decimal(unsigned long long n) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", n);
  return text;
}

CURL* handleOf(const RangeFetcher& f) {
  return static_cast<CURL*>(f.curl);
}

// What one GET gave. The body goes to the sink as it comes when it is the
// range asked for, of the same file (its headers, which come first, say
// so); any other body (an error's, a whole file) is kept apart.
struct Answer {
  const RangeFetcher* fetcher = nullptr;
  RangeSink* sink = nullptr;
  uint64_t first = 0, last = 0;  // the bytes this GET asks for
  long status = 0;
  std::vector<uint8_t> body;
  std::string contentRange, etag, lastModified;
  uint64_t bodyLimit = 0;  // the write callback stops the transfer past it
  bool overLimit = false;
  bool decided = false;  // whether the body goes to the sink is known
  bool streaming = false;
  uint64_t streamed = 0;  // of this GET's body, into the sink
};

bool bodyIsTheRange(const Answer& a);

size_t keepBody(char* data, size_t size, size_t count, void* context) {
  Answer& a = *static_cast<Answer*>(context);
  const size_t n = size * count;
  if (!a.decided) {
    a.decided = true;
    a.streaming = bodyIsTheRange(a);
  }
  if (a.streaming) {
    if (a.streamed + n > a.last - a.first + 1) {
      a.overLimit = true;
      return 0;
    }
    std::memcpy(a.sink->bytes + a.sink->filled, data, n);
    a.sink->filled += n;
    a.streamed += n;
    if (a.sink->arrived) a.sink->arrived(a.sink->filled);
    return n;
  }
  if (a.body.size() + n > a.bodyLimit) {
    a.overLimit = true;
    return 0;  // stops the transfer
  }
  a.body.insert(a.body.end(), data, data + n);
  return n;
}

std::string trimmed(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ')) --end;
  return std::string(begin, end);
}

// Keeps the headers the range checks need, of the last response only (a
// redirect's own headers are forgotten when the next status line comes).
size_t keepHeader(char* data, size_t size, size_t count, void* context) {
  Answer& a = *static_cast<Answer*>(context);
  const size_t n = size * count;
  const char* end = data + n;
  if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
    a.contentRange.clear();
    a.etag.clear();
    a.lastModified.clear();
    return n;
  }
  const char* colon = static_cast<const char*>(std::memchr(data, ':', n));
  if (!colon) return n;
  const std::string name(data, static_cast<size_t>(colon - data));
  if (strcasecmp(name.c_str(), "Content-Range") == 0) a.contentRange = trimmed(colon + 1, end);
  if (strcasecmp(name.c_str(), "ETag") == 0) a.etag = trimmed(colon + 1, end);
  if (strcasecmp(name.c_str(), "Last-Modified") == 0) a.lastModified = trimmed(colon + 1, end);
  return n;
}

// "bytes FIRST-LAST/SIZE"; SIZE may be "*" (unknown: 0 in size, false in
// sized).
bool parseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& size,
                       bool& sized) {
  unsigned long long a = 0, b = 0, n = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "bytes %llu-%llu/%n", &a, &b, &used) != 2 || used == 0) {
    return false;
  }
  const char* rest = text.c_str() + used;
  sized = *rest != '*';
  if (sized && std::sscanf(rest, "%llu", &n) != 1) return false;
  if (b < a || (sized && b >= n)) return false;
  first = a, last = b, size = n;
  return true;
}

bool mayPass(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

bool statusMayPass(long status) {
  return status == 429 || (status >= 500 && status <= 599);
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool abandoned(const RangeFetcher& f) {
  return f.abandon && f.abandon();
}

// Waits in slices, so that an abandoned fetch stops within one; false when
// it was abandoned.
bool waitBeforeRetry(const RangeFetcher& f, int retry) {
  static thread_local std::minstd_rand random{std::random_device{}()};
  const HttpSettings& s = f.settings;
  const double ceiling =
      std::min<double>(s.backoffCapMs, s.backoffFirstMs * std::pow(2.0, std::min(retry, 30)));
  std::uniform_real_distribution<double> part(0.5, 1.0);
  using Clock = std::chrono::steady_clock;
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double, std::milli>(ceiling * part(random)));
  const Clock::duration slice = std::chrono::milliseconds(20);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (abandoned(f)) return false;
    std::this_thread::sleep_for(std::min(slice, until - now));
  }
  return !abandoned(f);
}

int pollAbandon(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return abandoned(*static_cast<const RangeFetcher*>(context)) ? 1 : 0;
}

CURLcode perform(RangeFetcher& f, uint64_t first, uint64_t last, Answer& a) {
  CURL* curl = handleOf(f);
  const std::string range = decimal(first) + "-" + decimal(last);
  curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
  // The environment's headers first (curl sends "Name;" as a header with
  // no value, where "Name:" would drop it). A strong ETag known: the server
  // itself refuses (412) a changed file.
  curl_slist* headers = nullptr;
  for (const HttpHeader& h : f.settings.headers) {
    headers =
        curl_slist_append(headers, (h.name + (h.value.empty() ? ";" : ": " + h.value)).c_str());
  }
  if (!f.etag.empty() && f.etag.compare(0, 2, "W/") != 0) {
    headers = curl_slist_append(headers, ("If-Match: " + f.etag).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  ++f.requests;
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  f.connectsOpened += connects;
  return code;
}

// The ETag, Last-Modified and size of an answer against the first one's.
bool sameFile(const RangeFetcher& f, const Answer& a, bool sized, uint64_t size) {
  if (!f.etag.empty() && a.etag != f.etag) return false;
  if (!f.lastModified.empty() && a.lastModified != f.lastModified) return false;
  return !(f.sizeKnown && sized && size != f.size);
}

void remember(RangeFetcher& f, const Answer& a, bool sized, uint64_t size) {
  if (!f.identified) {
    f.etag = a.etag;
    f.lastModified = a.lastModified;
    f.identified = true;
  }
  if (sized && !f.sizeKnown) f.size = size, f.sizeKnown = true;
}

// "206, bytes first-..." of the file first answered, ending where asked or
// at the file's end.
bool bodyIsTheRange(const Answer& a) {
  long status = 0;
  curl_easy_getinfo(handleOf(*a.fetcher), CURLINFO_RESPONSE_CODE, &status);
  uint64_t gotFirst = 0, gotLast = 0, size = 0;
  bool sized = false;
  return status == 206 && parseContentRange(a.contentRange, gotFirst, gotLast, size, sized) &&
         gotFirst == a.first && gotLast <= a.last &&
         (gotLast == a.last || (sized && gotLast + 1 == size)) &&
         sameFile(*a.fetcher, a, sized, size);
}

// The sink's bytes from a whole file the server sent for the range.
void takeFromWhole(const RangeFetcher& f, const Answer& a) {
  const uint64_t end = std::min<uint64_t>(a.last + 1, f.wholeBytes.size());
  const uint64_t from = std::min<uint64_t>(a.first, end);
  std::memcpy(a.sink->bytes + a.sink->filled, f.wholeBytes.data() + from, end - from);
  a.sink->filled += end - from;
  if (a.sink->arrived) a.sink->arrived(a.sink->filled);
}

enum class Outcome { done, retry, fail };

// After a GET whose body went to the sink: done when the range came whole.
Outcome streamed(RangeFetcher& f, const Answer& a, CURLcode code, const char* errors,
                 FetchFailure& failure) {
  uint64_t gotFirst = 0, gotLast = 0, size = 0;
  bool sized = false;
  parseContentRange(a.contentRange, gotFirst, gotLast, size, sized);
  remember(f, a, sized, size);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    failure.kind = FetchFailureKind::abandoned;
    return Outcome::fail;
  }
  if (a.overLimit) {
    failure.kind = FetchFailureKind::badResponse;
    failure.detail = "a body longer than its Content-Range \"" + a.contentRange + "\"";
    return Outcome::fail;
  }
  const uint64_t expected = gotLast - gotFirst + 1;
  if (code == CURLE_OK && a.streamed == expected) return Outcome::done;
  if (code != CURLE_OK) {
    failure.detail = "HTTP 206, then " + std::string(*errors ? errors : curl_easy_strerror(code));
    if (mayPass(code)) return Outcome::retry;
    failure.kind = FetchFailureKind::transfer;
    return Outcome::fail;
  }
  failure.detail =
      "HTTP 206 with a body of " + decimal(a.streamed) + " bytes for " + decimal(expected);
  failure.cutShort = true;
  return Outcome::retry;
}

// One GET of first..last into the sink: done, retry, or fail (failure set).
Outcome attempt(RangeFetcher& f, uint64_t first, uint64_t last, RangeSink& sink,
                FetchFailure& failure) {
  Answer a;
  a.fetcher = &f;
  a.sink = &sink;
  a.first = first;
  a.last = last;
  a.bodyLimit = std::max(last - first + 1, f.wholeLimit);
  char errors[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handleOf(f), CURLOPT_ERRORBUFFER, errors);
  const CURLcode code = perform(f, first, last, a);
  curl_easy_setopt(handleOf(f), CURLOPT_ERRORBUFFER, nullptr);
  failure.status = a.status;
  if (a.streaming) return streamed(f, a, code, errors, failure);
  if (a.overLimit && a.status == 200) {
    failure.kind = FetchFailureKind::rangesIgnored;
    return Outcome::fail;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    failure.kind = FetchFailureKind::abandoned;
    return Outcome::fail;
  }
  if (code != CURLE_OK && !a.overLimit) {
    failure.detail = *errors ? errors : curl_easy_strerror(code);
    if (a.status) failure.detail = "HTTP " + decimal(a.status) + ", then " + failure.detail;
    if (mayPass(code)) return Outcome::retry;
    failure.kind = FetchFailureKind::transfer;
    return Outcome::fail;
  }
  if (statusMayPass(a.status)) {
    failure.detail = "HTTP " + decimal(a.status);
    return Outcome::retry;
  }
  switch (a.status) {
    case 206:
      break;
    case 200: {
      if (!sameFile(f, a, true, a.body.size())) {
        failure.kind = FetchFailureKind::changed;
        return Outcome::fail;
      }
      remember(f, a, true, a.body.size());
      f.wholeBytes = std::move(a.body);
      f.whole = true;
      takeFromWhole(f, a);
      return Outcome::done;
    }
    case 404:
    case 410:
      failure.kind = FetchFailureKind::notFound;
      return Outcome::fail;
    case 401:
    case 403:
      failure.kind = FetchFailureKind::forbidden;
      return Outcome::fail;
    case 412:
      failure.kind = FetchFailureKind::changed;
      return Outcome::fail;
    case 416:
      failure.kind = FetchFailureKind::rangeNotSatisfiable;
      return Outcome::fail;
    default:
      failure.kind = FetchFailureKind::httpStatus;
      return Outcome::fail;
  }
  // A 206 whose body did not go to the sink: another range, or another file.
  uint64_t gotFirst = 0, gotLast = 0, size = 0;
  bool sized = false;
  if (a.overLimit || !parseContentRange(a.contentRange, gotFirst, gotLast, size, sized) ||
      gotFirst != first || gotLast > last || (gotLast < last && !(sized && gotLast + 1 == size))) {
    failure.kind = FetchFailureKind::badResponse;
    failure.detail = a.contentRange.empty() ? std::string("no Content-Range")
                                            : "Content-Range \"" + a.contentRange + "\"";
    return Outcome::fail;
  }
  if (!sameFile(f, a, sized, size)) {
    failure.kind = FetchFailureKind::changed;
    return Outcome::fail;
  }
  return Outcome::done;  // an empty body: nothing came to decide on
}

}  // namespace

RangeFetcher::~RangeFetcher() {
  if (curl) curl_easy_cleanup(static_cast<CURL*>(curl));
}

void openRangeFetcher(RangeFetcher& f, const std::string& url, const HttpSettings& settings,
                      uint64_t wholeLimit) {
  initialiseCurlOnce();
  f.url = url;
  f.settings = settings;
  f.wholeLimit = wholeLimit;
  CURL* curl = curl_easy_init();
  f.curl = curl;
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: threads call this
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  // Less than a byte a second for the stall time: the transfer is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stallTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes of a body
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "ovlen");
  // Verbose output would print the request headers, with their values
  // (often a credential), on stderr.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, pollAbandon);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &f);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void openRangeFetcherLike(RangeFetcher& f, const RangeFetcher& first) {
  openRangeFetcher(f, first.url, first.settings, first.wholeLimit);
  f.identified = first.identified;
  f.sizeKnown = first.sizeKnown;
  f.size = first.size;
  f.etag = first.etag;
  f.lastModified = first.lastModified;
}

namespace {

// The last byte of a fetch of length bytes from offset, within the file
// once its size is known.
uint64_t lastByteOf(const RangeFetcher& f, uint64_t offset, uint64_t length) {
  uint64_t last = offset + (length - 1);
  if (last < offset) last = UINT64_MAX - 1;
  if (f.sizeKnown) last = std::min(last, f.size - 1);
  return last;
}

}  // namespace

FetchFailure fetchRangeInto(RangeFetcher& f, uint64_t offset, uint64_t length, RangeSink& sink) {
  FetchFailure failure;
  if (length == 0 || (f.sizeKnown && offset >= f.size)) return failure;
  uint64_t last = lastByteOf(f, offset, length);
  failure.first = offset;
  failure.last = last;
  if (f.whole) {
    std::memcpy(sink.bytes + sink.filled, f.wholeBytes.data() + offset, last + 1 - offset);
    sink.filled += last + 1 - offset;
    if (sink.arrived) sink.arrived(sink.filled);
    return failure;
  }
  if (!f.curl) {
    failure.kind = FetchFailureKind::transfer;
    failure.detail = "libcurl could not be set up";
    return failure;
  }
  const uint64_t start = sink.filled;
  for (int n = 0; n <= f.settings.retries; ++n) {
    if (n > 0 && !waitBeforeRetry(f, n - 1)) {
      failure.kind = FetchFailureKind::abandoned;
      return failure;
    }
    failure.attempts = n + 1;
    failure.cutShort = false;
    // A retry asks for what has not come yet.
    const uint64_t from = offset + (sink.filled - start);
    switch (attempt(f, from, last, sink, failure)) {
      case Outcome::done:
        failure.kind = FetchFailureKind::none;
        return failure;
      case Outcome::fail:
        return failure;
      case Outcome::retry:
        break;
    }
    if (f.sizeKnown) last = std::min(last, f.size - 1);
    if (offset + (sink.filled - start) > last) {  // all came, though not in one answer
      failure.kind = FetchFailureKind::none;
      failure.cutShort = false;
      return failure;
    }
  }
  failure.kind = failure.cutShort ? FetchFailureKind::none : FetchFailureKind::retriesExhausted;
  return failure;
}

FetchFailure fetchRange(RangeFetcher& f, uint64_t offset, uint64_t length,
                        std::vector<uint8_t>& out) {
  out.clear();
  if (length == 0 || (f.sizeKnown && offset >= f.size)) return FetchFailure{};
  out.resize(lastByteOf(f, offset, length) - offset + 1);
  RangeSink sink;
  sink.bytes = out.data();
  const FetchFailure failure = fetchRangeInto(f, offset, length, sink);
  out.resize(sink.filled);
  return failure;
}

void raiseFetchFailure(const RangeFetcher& f, const FetchFailure& e) {
  const std::string shown = urlForMessages(f.url);
  const char* url = shown.c_str();
  const auto first = static_cast<unsigned long long>(e.first);
  const auto last = static_cast<unsigned long long>(e.last);
  switch (e.kind) {
    case FetchFailureKind::notFound:
      raiseError<kHttpNotFound>(url, e.status);
    case FetchFailureKind::forbidden:
      raiseError<kHttpForbidden>(url, e.status);
    case FetchFailureKind::rangeNotSatisfiable:
      raiseError<kHttpRangeNotSatisfiable>(url, e.status, first, last);
    case FetchFailureKind::retriesExhausted:
      raiseError<kHttpRetriesExhausted>(url, first, last, e.attempts, e.detail.c_str());
    case FetchFailureKind::badResponse:
      raiseError<kHttpBadResponse>(url, e.status, first, last, e.detail.c_str());
    case FetchFailureKind::changed:
      raiseError<kRemoteFileChanged>(url, e.status);
    case FetchFailureKind::rangesIgnored:
      raiseError<kHttpRangesIgnored>(url, e.status, static_cast<unsigned long long>(f.wholeLimit));
    case FetchFailureKind::transfer:
      raiseError<kHttpTransfer>(url, e.detail.c_str());
    case FetchFailureKind::abandoned:
      zuCheckInterrupt();  // abandoned for Ctrl-C: the host's own error
      raiseError<kHttpTransfer>(url, "the fetch was abandoned");
    case FetchFailureKind::httpStatus:
    case FetchFailureKind::none:
      break;
  }
  raiseError<kHttpStatus>(url, e.status);
}
