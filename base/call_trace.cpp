#include "base/call_trace.h"

#if OVLEN_CALL_TRACE

#include <chrono>

namespace {

// The slot this thread records into (-1: none), set by the call's start on
// the calling thread and by each worker as it starts; and whether this
// thread started the call. Plain thread-locals: a worker writes only its
// own slot, with no lock and no host call.
thread_local int tSlot = -1;
thread_local bool tCalling = false;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

extern "C" __attribute__((weak)) CallTrace* ovlenCallTrace() {
  return nullptr;
}

void traceMark(TraceMark m) {
  CallTrace* trace = ovlenCallTrace();
  if (!trace) return;
  if (m == TraceMark::callStart) {
    tSlot = 0;
    tCalling = true;
    trace->slots[0].onCallingThread = true;
  }
  trace->marks[size_t(m)] = nowNs();
}

void traceWorker(size_t worker) {
  CallTrace* trace = ovlenCallTrace();
  if (!trace) return;
  tSlot = worker < kTraceSlots ? int(worker) : -1;
  if (tSlot >= 0) trace->slots[tSlot].onCallingThread = tCalling;
}

TraceSpan::TraceSpan(TraceSum sum) : slot_(nullptr), sum_(sum) {
  CallTrace* trace = ovlenCallTrace();
  if (!trace || tSlot < 0) return;
  slot_ = &trace->slots[tSlot];
  start_ = nowNs();
  if (sum != TraceSum::decode) return;
  if (!slot_->firstPiece) slot_->firstPiece = start_;
  ++slot_->pieces;
}

TraceSpan::~TraceSpan() {
  if (!slot_) return;
  const int64_t end = nowNs();
  slot_->sums[size_t(sum_)] += end - start_;
  if (sum_ == TraceSum::decode || sum_ == TraceSum::place) slot_->lastPieceEnd = end;
}

#endif
