// Where one call's time goes, for the benchmark build: the entry point, the
// plan and the readers mark the moments a call's phases begin and end, and
// each thread of the call sums its decoding and placing into a slot of its
// own. The marks are made only in a build with OVLEN_CALL_TRACE, and only
// into a record the program provides (ovlenCallTrace, weak in the module:
// null, so nothing is recorded); in any other build every hook is an empty
// inline function, and the module is as if they were not there.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TraceMark : uint8_t { callStart, opened, described, callEnd, count };

// Times summed over a call: making the plan, creating the result, decoding
// a strip or tile (libtiff's decode call alone), placing decoded samples.
enum class TraceSum : uint8_t { plan, result, decode, place, count };

constexpr size_t kTraceMarks = size_t(TraceMark::count);
constexpr size_t kTraceSums = size_t(TraceSum::count);
// One slot for each worker of a call; workers past the last are not
// recorded.
constexpr size_t kTraceSlots = 256;

// What one worker of a call did (the calling thread's first is worker 0),
// written by the thread running it alone, on a cache line of its own.
// Times are steady-clock nanoseconds.
struct alignas(64) CallTraceSlot {
  int64_t firstPiece;    // the start of its first decode; 0: it decoded nothing
  int64_t lastPieceEnd;  // the end of its last decode or placement
  int64_t sums[kTraceSums];
  uint32_t pieces;  // decode calls
  bool onCallingThread;
};

struct CallTrace {
  int64_t marks[kTraceMarks];  // 0: not reached
  CallTraceSlot slots[kTraceSlots];
};

// The record the hooks write into, or null: nothing is recorded. The
// program clears it before a call and reads it after; one call at a time.
extern "C" CallTrace* ovlenCallTrace();

#if OVLEN_CALL_TRACE

// The moment m of the call, on the calling thread. callStart also makes
// the calling thread worker 0.
void traceMark(TraceMark m);

// The thread now runs worker `worker` of the call: what it decodes and
// places goes to that worker's slot.
void traceWorker(size_t worker);

// Adds the time from its construction to its destruction to the sum.
class TraceSpan {
 public:
  explicit TraceSpan(TraceSum sum);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  CallTraceSlot* slot_;
  TraceSum sum_;
  int64_t start_ = 0;
};

#else

inline void traceMark(TraceMark) {}
inline void traceWorker(size_t) {}

class TraceSpan {
 public:
  explicit TraceSpan(TraceSum) {}
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;
};

#endif
