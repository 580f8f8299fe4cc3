// Calls on several threads at once: every read gives what it gives alone
// (image, warnings, error, the peak memory of its call), and together they
// leave the process holding what it held before. Also the host's side of
// it: results that outlive their call on another thread, and destroys of
// one array racing each other.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/call_resources.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kThreads = 8;

// Lets a group of threads go on together, once every one has arrived.
class Barrier {
 public:
  explicit Barrier(int count) : count_(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int generation = generation_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++generation_;
      released_.notify_all();
      return;
    }
    released_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  const int count_;
  int arrived_ = 0;
  int generation_ = 0;
};

// Runs body(t) on threads t = 0 .. count - 1, all started before any runs.
void onThreads(int count, const std::function<void(int)>& body) {
  Barrier start(count);
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      start.arriveAndWait();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// An array as text to compare: class, dimensions, elements, fields.
std::string contentsOf(const zuArray* a) {
  if (!a) return "none";
  std::string text = zuClassName(zuGetClassID(a));
  for (size_t d : a->dims) text += " " + std::to_string(d);
  if (zuIsStruct(a)) {
    for (size_t e = 0; e < zuGetNumberOfElements(a); ++e) {
      for (int f = 0; f < zuGetNumberOfFields(a); ++f) {
        const char* name = zuGetFieldNameByNumber(a, f);
        text += std::string(" {") + name + ": " + contentsOf(zuGetField_730(a, e, name)) + "}";
      }
    }
    return text;
  }
  const auto* data = static_cast<const char*>(zuGetData(a));
  if (data) text += " " + std::string(data, zuGetNumberOfElements(a) * zuGetElementSize(a));
  return text;
}

struct Read {
  std::string name;
  ReadRequest request;
  size_t memoryLimit = 0;
};

// What a read gives, all of it, and the peak bytes of its call as this
// thread's statistics tell them.
struct Outcome {
  std::string error;
  std::vector<std::string> warnings;
  std::vector<std::string> results;
  size_t peakBytes = 0;

  bool operator==(const Outcome& o) const {
    return error == o.error && warnings == o.warnings && results == o.results &&
           peakBytes == o.peakBytes;
  }
};

Outcome outcomeOf(const Read& read) {
  HostCallOptions options = quietOptions();
  options.memoryLimit = read.memoryLimit;
  const HostCallResult result = readTiff(read.request, options);
  Outcome o;
  if (!result.ok) o.error = result.error.id + ": " + result.error.message;
  for (const HostMessage& w : result.warnings) o.warnings.push_back(w.id + ": " + w.message);
  for (const ArrayPtr& a : result.results) o.results.push_back(contentsOf(a.get()));
  // With more than one thread the module's scratch may come and go in
  // another order from run to run; its peak is compared only without.
  if (!read.request.threads) o.peakBytes = hostStats().peakCallBytes;
  return o;
}

TiffImage sized(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint32_t seed) {
  TiffImage image;
  image.width = width;
  image.height = height;
  image.bitsPerSample = bits;
  image.samplesPerPixel = samples;
  if (samples == 3) image.photometric = PHOTOMETRIC_RGB;
  image.rowsPerStrip = 16;
  fillPattern(image, seed);
  return image;
}

// Files of every layout the readers tell apart, small ones and one that
// takes a while, reads of them whole, as regions and with "threads", and
// reads that warn or fail in each way a call fails.
class ConcurrentCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    TiffImage lzw = sized(640, 480, 16, 1, 1);
    lzw.compression = COMPRESSION_LZW;
    TiffImage tiles = sized(300, 200, 8, 3, 2);
    tiles.tileWidth = tiles.tileLength = 64;
    TiffImage separate = sized(123, 77, 16, 3, 3);
    separate.planarConfig = PLANARCONFIG_SEPARATE;
    TiffImage bilevel = sized(333, 257, 1, 1, 4);
    bilevel.photometric = PHOTOMETRIC_MINISWHITE;
    TiffImage deep = sized(64, 48, 32, 1, 5);  // warns: only the first slice
    deep.sampleFormat = SAMPLEFORMAT_IEEEFP;
    deep.imageDepth = 2;
    TiffImage white16 = sized(50, 40, 16, 1, 6);  // warns: not inverted
    white16.photometric = PHOTOMETRIC_MINISWHITE;
    const std::vector<TiffImage> pages = {sized(90, 70, 8, 1, 7), sized(70, 90, 8, 3, 8)};

    writeTiff(path("lzw"), lzw);
    writeTiff(path("tiles"), tiles);
    writeTiff(path("separate"), separate);
    writeTiff(path("bilevel"), bilevel);
    writeTiff(path("deep"), deep);
    writeTiff(path("white16"), white16);
    writeTiff(path("pages"), pages);

    const RegionAxis everyThird{2, 3, INFINITY};
    const RegionAxis window{10, 1, 60};
    add("lzw", "lzw");
    add("lzw_rows", "lzw", [&](ReadRequest& r) { r.rows = everyThird; });
    add("lzw_threads_0", "lzw", [&](ReadRequest& r) { r.threads = 0; });
    add("lzw_window_threads_4", "lzw", [&](ReadRequest& r) {
      r.rows = r.cols = window;
      r.threads = 4;
    });
    add("tiles", "tiles");
    add("tiles_cols", "tiles", [&](ReadRequest& r) { r.cols = everyThird; });
    add("separate", "separate", [&](ReadRequest& r) { r.threads = 1; });
    add("separate_window", "separate", [&](ReadRequest& r) { r.rows = r.cols = window; });
    add("bilevel", "bilevel");
    add("bilevel_rows", "bilevel", [&](ReadRequest& r) { r.rows = everyThird; });
    add("deep", "deep");
    add("white16", "white16", [&](ReadRequest& r) { r.threads = 8; });
    add("page_2", "pages", [&](ReadRequest& r) { r.index = 2; });
    add("page_3", "pages", [&](ReadRequest& r) { r.index = 3; });  // there is none
    add("jpeg", OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff");
    add("palette", OVLEN_CORPUS_DIR "/libtiff/palette-1c-8b.tiff");
    add("missing", path("missing"));
    add("memory_limit", "lzw").memoryLimit = 64 << 10;

    for (const Read& read : reads_) alone_.push_back(outcomeOf(read));
  }

  std::string path(const std::string& name) const { return dir_.file(name + ".tif"); }

  Read& add(const std::string& name, const std::string& file,
            const std::function<void(ReadRequest&)>& edit = {}) {
    const bool ours = file.find('/') == std::string::npos;
    Read read{name, requestFor(ours ? path(file) : file), 0};
    if (edit) edit(read.request);
    reads_.push_back(read);
    return reads_.back();
  }

  // Runs the reads on every thread, `rounds` times over; read i of thread t
  // is reads_[order(t, i)]. Returns the reads that gave something else than
  // alone, as "thread: name".
  std::vector<std::string> readOnThreads(int rounds,
                                         const std::function<size_t(int, size_t)>& order,
                                         Barrier* each = nullptr) {
    std::mutex mutex;
    std::vector<std::string> differ;
    onThreads(kThreads, [&](int t) {
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < reads_.size(); ++i) {
          if (each) each->arriveAndWait();
          const size_t r = order(t, i);
          if (outcomeOf(reads_[r]) == alone_[r]) continue;
          std::lock_guard<std::mutex> lock(mutex);
          differ.push_back(std::to_string(t) + ": " + reads_[r].name);
        }
      }
    });
    return differ;
  }

  TempDir dir_;
  std::vector<Read> reads_;
  std::vector<Outcome> alone_;
};

TEST_F(ConcurrentCalls, TheReadsAloneSucceedWarnAndFailAsTheyShould) {
  auto find = [&](const std::string& name) -> const Outcome& {
    for (size_t i = 0; i < reads_.size(); ++i) {
      if (reads_[i].name == name) return alone_[i];
    }
    throw std::logic_error("no read " + name);
  };
  EXPECT_EQ(find("lzw").error, "");
  EXPECT_EQ(find("lzw").results, find("lzw_threads_0").results);
  EXPECT_EQ(find("deep").warnings.size(), 1u);
  EXPECT_EQ(find("white16").warnings.size(), 1u);
  EXPECT_EQ(find("page_3").error.rfind("ZELVAN:ovlen:", 0), 0u);
  EXPECT_EQ(find("missing").error.rfind("ZELVAN:ovlen:fileOpenWithMessage: TIFFOpen: ", 0), 0u);
  EXPECT_EQ(find("memory_limit").error.rfind("host:outOfMemory: ", 0), 0u);
  EXPECT_EQ(find("jpeg").error, "");
  EXPECT_EQ(find("palette").error, "");
}

TEST_F(ConcurrentCalls, ReadsOfDifferentFilesAtOnceGiveWhatTheyGiveAlone) {
  Resources before;
  // Each thread starts at another read and goes round: at any time the
  // threads read different files, or different requests of one.
  const size_t n = reads_.size();
  EXPECT_EQ(readOnThreads(4, [&](int t, size_t i) { return (i + size_t(t) * n / kThreads) % n; }),
            std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

TEST_F(ConcurrentCalls, ReadsOfTheSameFileAtOnceGiveWhatTheyGiveAlone) {
  Resources before;
  // Every thread makes the same read at the same time, one read after the
  // other.
  Barrier each(kThreads);
  EXPECT_EQ(readOnThreads(
                2, [](int, size_t i) { return i; }, &each),
            std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

// Opens that fail at the same time each report libtiff's text of their own
// file: a call on another thread starting, ending or meeting a libtiff error
// of its own leaves this call's text alone.
TEST_F(ConcurrentCalls, FailedOpensAtOnceEachReportTheirOwnText) {
  reads_.clear();
  alone_.clear();
  for (const char* name : {"missing_a", "missing_b", "missing_c"}) add(name, path(name));
  add("lzw", "lzw");
  for (const Read& read : reads_) alone_.push_back(outcomeOf(read));
  ASSERT_EQ(alone_[0].error.rfind("ZELVAN:ovlen:fileOpenWithMessage: TIFFOpen: ", 0), 0u);
  Resources before;
  const size_t n = reads_.size();
  EXPECT_EQ(readOnThreads(20, [&](int t, size_t i) { return (i + size_t(t)) % n; }),
            std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

// A call's results are the caller's on any thread: destroyed outside a call
// or inside another thread's call, or their data taken there.
TEST_F(ConcurrentCalls, ResultsOutliveTheirCallOnAnotherThread) {
  Resources before;
  std::vector<HostCallResult> made(kThreads);
  onThreads(kThreads, [&](int t) { made[t] = readTiff(reads_[size_t(t) % 3].request); });
  for (const HostCallResult& result : made) ASSERT_TRUE(succeeded(result));

  auto destroyInputs = [](int, zuArray*[], int nrhs, const zuArray* prhs[]) {
    for (int i = 0; i < nrhs; ++i) zuDestroyArray(const_cast<zuArray*>(prhs[i]));
  };
  std::vector<std::string> problems(kThreads);
  onThreads(kThreads, [&](int t) {
    // Each thread takes the results another thread made.
    HostCallResult& result = made[(t + 1) % kThreads];
    switch (t % 3) {
      case 0: {
        std::vector<const zuArray*> inputs;
        for (ArrayPtr& a : result.results) inputs.push_back(a.release());
        if (!hostCall(destroyInputs, inputs, quietOptions()).ok) problems[t] = "the call failed";
        break;
      }
      case 1: {
        void* data = zuTakeData(result.results[0].get());
        if (!data) problems[t] = "no data taken";
        zuReleaseTakenData(data);
        result.results.clear();
        break;
      }
      default:
        result.results.clear();
    }
  });
  EXPECT_EQ(problems, std::vector<std::string>(kThreads));
  EXPECT_TRUE(before.unchanged());
}

TEST(ConcurrentDestroys, TwoDestroysOfOneArrayOnTwoThreadsDestroyItOnce) {
  const size_t arraysBefore = hostStats().liveArrays;
  const char* names[] = {"a", "b"};
  std::vector<zuArray*> arrays;
  for (int i = 0; i < 2000; ++i) {
    zuArray* s = zuCreateStructMatrix_730(1, 2, 2, names);
    zuSetField_730(s, 1, "b", zuCreateString("field"));
    arrays.push_back(s);
    arrays.push_back(zuCreateDoubleScalar(i));
  }
  onThreads(2, [&](int) {
    for (zuArray* a : arrays) zuDestroyArray(a);
  });
  EXPECT_EQ(hostStats().liveArrays, arraysBefore);
}

}  // namespace
