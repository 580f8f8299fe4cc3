/*
 * Keeps one global trace record, hands it out only while tracing is on, and turns it into phase
 * times in microseconds. startCallTrace zeroes the record before switching it on; stopCallTrace
 * switches it off and computes from what the slots and marks hold. Nothing here locks, so both
 * belong outside a running call.
 */
#include "bench/call_trace_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

CallTrace gTrace;
bool gTracing = false;

constexpr double kNsPerUs = 1000.0;

double us(int64_t ns) {
  return double(ns) / kNsPerUs;
}

CallPhases phasesOf(const CallTrace& t) {
  const int64_t* mark = t.marks;
  const int64_t start = mark[size_t(TraceMark::callStart)];
  CallPhases p{};
  p.open = us(mark[size_t(TraceMark::opened)] - start);
  p.describe = us(mark[size_t(TraceMark::described)] - mark[size_t(TraceMark::opened)]);
  p.total = us(mark[size_t(TraceMark::callEnd)] - start);
  // Zero means "not seen yet" in these times, which relies on the record being cleared before the
  // call.
  int64_t first = 0;         // the call's first decode
  int64_t callingFirst = 0;  // the calling thread's
  int64_t workersLast = 0;   // the latest first decode of the other threads
  int64_t lastEnd = 0;
  int64_t sums[kTraceSums] = {};
  int64_t decodeCalling = 0;
  for (const CallTraceSlot& s : t.slots) {
    for (size_t k = 0; k < kTraceSums; ++k) sums[k] += s.sums[k];
    p.pieces += s.pieces;
    lastEnd = std::max(lastEnd, s.lastPieceEnd);
    // A slot without a decode still adds its sums above, but its zero time would win every minimum
    // below.
    if (!s.firstPiece) continue;
    first = first ? std::min(first, s.firstPiece) : s.firstPiece;
    if (s.onCallingThread) {
      decodeCalling += s.sums[size_t(TraceSum::decode)];
      callingFirst = callingFirst ? std::min(callingFirst, s.firstPiece) : s.firstPiece;
    } else {
      workersLast = std::max(workersLast, s.firstPiece);
      ++p.threads;
    }
  }
  if (callingFirst) ++p.threads;
  p.plan = us(sums[size_t(TraceSum::plan)]);
  p.result = us(sums[size_t(TraceSum::result)]);
  p.decode = us(sums[size_t(TraceSum::decode)]);
  p.place = us(sums[size_t(TraceSum::place)]);
  p.decodeCalling = us(decodeCalling);
  const double none = std::nan("");
  p.firstPiece = first ? us(first - start) : none;
  // With start 1000 ns, the calling thread's first decode at 5000 and the latest worker's at 9000,
  // this gives 8 us.
  p.lastWorkerStart = first ? us(std::max(callingFirst, workersLast) - start) : none;
  p.close = lastEnd ? us(mark[size_t(TraceMark::callEnd)] - lastEnd) : none;
  return p;
}

}  // namespace

extern "C" CallTrace* ovlenCallTrace() {
  return gTracing ? &gTrace : nullptr;
}

void startCallTrace() {
  std::memset(&gTrace, 0, sizeof gTrace);
  gTracing = true;
}

CallPhases stopCallTrace() {
  gTracing = false;
  return phasesOf(gTrace);
}
