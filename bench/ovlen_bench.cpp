// How close ovlen comes to libtiff's own decoding speed. For every image and
// request these benchmarks run in this order:
//   image/request/decode     libtiff decodes the strips or tiles the request touches
//   image/request/place4k    the same, placed into a fresh column-major array on 4 KB pages
//   image/request/placehuge  the same into a fresh array on huge pages
//   image/whole/copylimit    uncompressed images: the strips' or tiles' bytes read with
//                            pread on every online CPU into a fresh array on huge pages
//   image/request/ovlen      the module reads the request through the host (no "threads")
//   image/request/ovlen_t2, ovlen_t4, ovlen_t8, ovlen_tall
//                            the same with "threads" 2, 4, 8 and 0 (every online CPU)
//   image/request/trace, trace_tall
//                            windows and bands, in a build with OVLEN_CALL_TRACE: the
//                            ovlen and ovlen_tall reads, each call traced, its phases
//                            reported as counters in microseconds
// Each ovlen benchmark reports its time relative to the three limits measured
// before it (counters x_place4k, x_placehuge, x_decode), and the memory a read
// holds at its peak. bench/summarize turns a run into tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_images.h"
#include "bench/call_trace_probe.h"
#include "bench/copy_limit.h"
#include "bench/limit_loops.h"
#include "bench/scratch_probe.h"
#include "host/host_call.h"
#include "host/request.h"
#include "host/zu.h"

extern "C" void vopFunction(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);

namespace {

using Clock = std::chrono::steady_clock;

struct BenchCase {
  const BenchImage* image;
  BenchRequest request;
  std::string name;  // image/request
};

// Mean seconds per read of each limit benchmark run so far, by name.
std::map<std::string, std::vector<double>>& limitTimes() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Times the state's loop on our own clock as well, for the ratio counters.
template <typename Body>
double timedLoop(benchmark::State& state, Body body) {
  const auto t0 = Clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return state.iterations() ? seconds / double(state.iterations()) : 0.0;
}

void benchDecode(benchmark::State& state, const BenchCase& c) {
  const std::string path = ensureBenchImage(*c.image);
  uint64_t units = 0;
  const double mean = timedLoop(state, [&] { units = decodeTouched(path, c.request.region); });
  limitTimes()[c.name + "/decode"].push_back(mean);
  state.counters["units"] = double(units);
}

void benchPlace(benchmark::State& state, const BenchCase& c, PageKind kind, const char* suffix) {
  const std::string path = ensureBenchImage(*c.image);
  const double mean = timedLoop(state, [&] {
    FreshArray out = decodeAndPlace(path, c.request.region, kind);
    benchmark::DoNotOptimize(out.data);
    releaseFresh(out);
  });
  limitTimes()[c.name + suffix].push_back(mean);
}

void benchCopyLimit(benchmark::State& state, const BenchCase& c) {
  const std::string path = ensureBenchImage(*c.image);
  const BlockExtents blocks = blockExtentsOf(path);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const double mean = timedLoop(state, [&] {
    FreshArray out = preadBlocks(path, blocks, threads, PageKind::kHuge);
    benchmark::DoNotOptimize(out.data);
    releaseFresh(out);
  });
  limitTimes()[c.name + "/copylimit"].push_back(mean);
  state.counters["threads"] = threads;
  state.counters["MiB"] = double(blocks.total) / (1024.0 * 1024.0);
}

// The ovlen benchmarks: the request as the host sends it without "threads"
// (one thread), then with a thread count; and row-major ("order" "C", as the
// Python host asks by default) on one thread and on every core.
struct OvlenVariant {
  const char* name;
  std::optional<double> threads;
  bool rowMajor = false;
};

const OvlenVariant kOvlenVariants[] = {
    {"ovlen", std::nullopt},   {"ovlen_t2", 2},   {"ovlen_t4", 4},
    {"ovlen_t8", 8},           {"ovlen_tall", 0}, {"ovlen_c", std::nullopt, true},
    {"ovlen_c_tall", 0, true},
};

ArrayPtr requestArray(const BenchCase& c, const std::string& path, const OvlenVariant& v) {
  ReadRequest req;
  req.filename = path;
  req.index = 1;
  req.threads = v.threads;
  if (v.rowMajor) req.order = "C";
  if (!c.request.whole) {
    const BenchRegion& r = c.request.region;
    req.rows = RegionAxis{double(r.rowStart), double(r.rowIncr), double(r.rowStop)};
    req.cols = RegionAxis{double(r.colStart), double(r.colIncr), double(r.colStop)};
  }
  return buildRequest(req);
}

HostCallOptions quietOptions() {
  HostCallOptions options;
  options.warningSink = [](const HostMessage&) {};
  return options;
}

constexpr double kMiB = 1024.0 * 1024.0;

// The call's own small records: the file name, the image description, the
// region, and the colormap and photometric results.
constexpr double kCallRecords = 64 * 1024;

// What a read may hold at its peak: the result and one strip or tile of
// scratch.
double memoryAllowance(const TiffLayout& l, const OutputShape& shape) {
  return double(shape.bytes()) + double(l.unitBytes) + kCallRecords;
}

// Index of the first differing byte, or -1.
long long firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  if (std::memcmp(a, b, n) == 0) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long long>(i);
  }
  return -1;
}

// The limit loop's column-major array in row-major order, for the check of a
// row-major read.
void toRowMajor(FreshArray& a, const OutputShape& s) {
  std::vector<uint8_t> rows(a.bytes);
  const size_t e = s.elementSize;
  for (size_t p = 0; p < s.planes; ++p)
    for (size_t c = 0; c < s.cols; ++c)
      for (size_t r = 0; r < s.rows; ++r)
        std::memcpy(&rows[((r * s.cols + c) * s.planes + p) * e],
                    static_cast<const uint8_t*>(a.data) + ((p * s.cols + c) * s.rows + r) * e, e);
  std::memcpy(a.data, rows.data(), a.bytes);
}

// One read outside the timed loop: it warms the file cache, checks that
// ovlen and the limit loop produce the same array, and measures memory.
bool checkedRead(benchmark::State& state, const BenchCase& c, const std::string& path,
                 const zuArray* request, bool rowMajor) {
  resetScratchTally();
  HostCallResult res = hostCall(vopFunction, {request}, quietOptions());
  if (!res.ok || !res.results[0]) {
    state.SkipWithError(("ovlen failed: " + res.error.id + " " + res.error.message).c_str());
    return false;
  }
  const size_t peakCall = hostStats().peakCallBytes;
  const ScratchTally scratch = scratchTally();
  const zuArray* image = res.results[0].get();
  const size_t bytes = zuGetNumberOfElements(image) * zuGetElementSize(image);

  const TiffLayout layout = readTiffLayout(path);
  const OutputShape shape = outputShapeOf(layout, c.request.region);
  FreshArray expected = decodeAndPlace(path, c.request.region, PageKind::kSmall);
  if (rowMajor && expected.bytes == bytes) toRowMajor(expected, shape);
  long long diff =
      bytes == expected.bytes
          ? firstDifference(static_cast<const uint8_t*>(zuGetData(image)), expected.data, bytes)
          : 0;
  releaseFresh(expected);
  if (diff >= 0) {
    std::fprintf(stderr, "%s: ovlen and the limit loop differ (%zu vs %zu bytes, byte %lld)\n",
                 c.name.c_str(), bytes, shape.bytes(), diff);
  }
  state.counters["mismatch"] = diff >= 0 ? 1 : 0;
  state.counters["warnings"] = double(res.warnings.size());
  state.counters["uncompressed"] = layout.compression == COMPRESSION_NONE ? 1 : 0;
  state.counters["result_MiB"] = double(bytes) / kMiB;
  state.counters["peak_MiB"] = double(peakCall + scratch.peak) / kMiB;
  state.counters["scratch_MiB"] = double(scratch.peak) / kMiB;
  state.counters["allow_MiB"] = memoryAllowance(layout, shape) / kMiB;
  return true;
}

void setRatio(benchmark::State& state, const char* counter, const std::string& limit, double mean) {
  auto it = limitTimes().find(limit);
  if (it == limitTimes().end() || it->second.empty()) return;
  const double m = median(it->second);
  if (m > 0) state.counters[counter] = mean / m;
}

void benchOvlen(benchmark::State& state, const BenchCase& c, const OvlenVariant& v) {
  const std::string path = ensureBenchImage(*c.image);
  ArrayPtr request = requestArray(c, path, v);
  if (!checkedRead(state, c, path, request.get(), v.rowMajor)) return;
  const HostCallOptions options = quietOptions();
  bool failed = false;
  const double mean = timedLoop(state, [&] {
    HostCallResult res = hostCall(vopFunction, {request.get()}, options);
    failed = failed || !res.ok;
    benchmark::DoNotOptimize(res.results.data());
  });
  if (failed) {
    state.SkipWithError("a timed ovlen read failed");
    return;
  }
  setRatio(state, "x_place4k", c.name + "/place4k", mean);
  setRatio(state, "x_placehuge", c.name + "/placehuge", mean);
  setRatio(state, "x_decode", c.name + "/decode", mean);
  setRatio(state, "x_copylimit", c.name + "/copylimit", mean);
}

#if OVLEN_CALL_TRACE
// The phases of a traced call, by counter name.
const std::pair<const char*, double CallPhases::*> kPhaseCounters[] = {
    {"open_us", &CallPhases::open},
    {"describe_us", &CallPhases::describe},
    {"plan_us", &CallPhases::plan},
    {"result_us", &CallPhases::result},
    {"first_piece_us", &CallPhases::firstPiece},
    {"last_worker_us", &CallPhases::lastWorkerStart},
    {"decode_us", &CallPhases::decode},
    {"decode_calling_us", &CallPhases::decodeCalling},
    {"place_us", &CallPhases::place},
    {"close_us", &CallPhases::close},
    {"total_us", &CallPhases::total},
    {"threads_used", &CallPhases::threads},
    {"pieces", &CallPhases::pieces},
};

const OvlenVariant kTraceVariants[] = {{"trace", std::nullopt}, {"trace_tall", 0}};

bool tracedRequest(const BenchRequest& request) {
  return std::strcmp(request.name, "window512") == 0 || std::strcmp(request.name, "band16") == 0;
}

// The variant's read, each call traced; each phase's counter is its median
// over the iterations, host_us that of the host call around it.
void benchTrace(benchmark::State& state, const BenchCase& c, const OvlenVariant& v) {
  const std::string path = ensureBenchImage(*c.image);
  ArrayPtr request = requestArray(c, path, v);
  if (!checkedRead(state, c, path, request.get(), v.rowMajor)) return;
  const HostCallOptions options = quietOptions();
  std::vector<CallPhases> calls;
  std::vector<double> host;
  bool failed = false;
  for (auto _ : state) {
    startCallTrace();
    const auto t0 = Clock::now();
    HostCallResult res = hostCall(vopFunction, {request.get()}, options);
    host.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    calls.push_back(stopCallTrace());
    failed = failed || !res.ok;
  }
  if (failed) {
    state.SkipWithError("a traced ovlen read failed");
    return;
  }
  for (const auto& [name, phase] : kPhaseCounters) {
    std::vector<double> values;
    for (const CallPhases& p : calls) {
      if (p.*phase == p.*phase) values.push_back(p.*phase);
    }
    if (!values.empty()) state.counters[name] = median(values);
  }
  state.counters["host_us"] = median(host);
}
#endif

void registerAll() {
  for (const BenchImage& image : benchImages()) {
    for (const BenchRequest& request : benchRequests(image)) {
      const BenchCase c{&image, request, std::string(image.name) + "/" + request.name};
      auto setUp = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
      };
      setUp(benchmark::RegisterBenchmark((c.name + "/decode").c_str(),
                                         [c](benchmark::State& s) { benchDecode(s, c); }));
      setUp(benchmark::RegisterBenchmark((c.name + "/place4k").c_str(), [c](benchmark::State& s) {
        benchPlace(s, c, PageKind::kSmall, "/place4k");
      }));
      setUp(benchmark::RegisterBenchmark((c.name + "/placehuge").c_str(), [c](benchmark::State& s) {
        benchPlace(s, c, PageKind::kHuge, "/placehuge");
      }));
      if (request.whole && image.compression == COMPRESSION_NONE) {
        setUp(benchmark::RegisterBenchmark((c.name + "/copylimit").c_str(),
                                           [c](benchmark::State& s) { benchCopyLimit(s, c); }));
      }
      for (const OvlenVariant& v : kOvlenVariants) {
        setUp(benchmark::RegisterBenchmark((c.name + "/" + v.name).c_str(),
                                           [c, v](benchmark::State& s) { benchOvlen(s, c, v); }));
      }
#if OVLEN_CALL_TRACE
      for (const OvlenVariant& v : kTraceVariants) {
        if (!tracedRequest(request)) break;
        setUp(benchmark::RegisterBenchmark((c.name + "/" + v.name).c_str(),
                                           [c, v](benchmark::State& s) { benchTrace(s, c, v); }));
      }
#endif
    }
  }
}

// The images and requests as JSON, one image per line, for bench/peers.
void printCatalogue() {
  for (const BenchImage& image : benchImages()) {
    const std::string path = ensureBenchImage(image);
    std::printf(
        "{\"image\": \"%s\", \"path\": \"%s\", \"width\": %u, \"height\": %u, "
        "\"requests\": [",
        image.name, path.c_str(), image.width, image.height);
    const std::vector<BenchRequest> requests = benchRequests(image);
    for (size_t i = 0; i < requests.size(); ++i) {
      const BenchRequest& q = requests[i];
      const BenchRegion& r = q.region;
      std::printf(
          "%s{\"name\": \"%s\", \"whole\": %s, \"rows\": [%u, %u, %u], "
          "\"cols\": [%u, %u, %u]}",
          i ? ", " : "", q.name, q.whole ? "true" : "false", r.rowStart, r.rowIncr, r.rowStop,
          r.colStart, r.colIncr, r.colStop);
    }
    std::printf("]}\n");
  }
}

std::string firstLineOf(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line.empty() ? "unknown" : line;
}

bool hasFlag(const std::vector<char*>& args, const char* prefix) {
  return std::any_of(args.begin() + 1, args.end(), [&](const char* a) {
    return std::strncmp(a, prefix, std::strlen(prefix)) == 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  if (hasFlag(args, "--ovlen_list")) {
    printCatalogue();
    return 0;
  }
  // Five repetitions by default, so that medians and spreads mean something;
  // either flag given on the command line wins.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char minTime[] = "--benchmark_min_time=0.25";
  if (!hasFlag(args, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!hasFlag(args, "--benchmark_min_time")) args.push_back(minTime);
  args.push_back(nullptr);
  int n = static_cast<int>(args.size()) - 1;

  benchmark::AddCustomContext("image_dir", benchImageDir());
  benchmark::AddCustomContext("thp_enabled",
                              firstLineOf("/sys/kernel/mm/transparent_hugepage/enabled"));
  benchmark::AddCustomContext("thp_defrag",
                              firstLineOf("/sys/kernel/mm/transparent_hugepage/defrag"));
  registerAll();
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
