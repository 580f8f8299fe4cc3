/*
 * Keeps the state behind the host's functions: a thread-local pointer to the running call, whose
 * counters need no lock, and one registry of live arrays that all threads share under a mutex.
 * Memory is charged to the running call before it is had, and a charge either ends the call by
 * throwing HostError or, in the try form, returns false. With no call running on the thread,
 * charging and releasing do nothing.
 */
#include "host/call_state.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace {
thread_local CallState* gActiveCall = nullptr;
thread_local size_t gLastPeakBytes = 0;
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

CallState* activeCall() {
  return gActiveCall;
}
void setActiveCall(CallState* call) {
  gActiveCall = call;
}
size_t& lastPeakBytes() {
  return gLastPeakBytes;
}

void LiveArrays::add(zuArray* a) {
  std::lock_guard<std::mutex> lock(mutex_);
  arrays_.insert(a);
}

// The erase and its answer share one lock, so of two threads removing the same array exactly one
// gets true and destroys it.
bool LiveArrays::remove(zuArray* a) {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrays_.erase(a) != 0;
}

bool LiveArrays::contains(const zuArray* a) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrays_.count(a) != 0;
}

size_t LiveArrays::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrays_.size();
}

LiveArrays& liveArrays() {
  static LiveArrays live;
  return live;
}

// The measuring pass uses up a va_list, so it runs on a copy and args stays fresh for the second
// pass. An empty or failed format gives an empty string.
std::string formatMessage(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

void raiseHostError(const char* id, const std::string& message) {
  throw HostError{id ? id : "", message};
}

namespace {

std::optional<HostMessage> guardRefusal(const CallState& call, size_t n) {
  if (!call.guard || !*call.guard) return std::nullopt;
  return (*call.guard)(n);
}

// Subtracts from the limit instead of adding to the use, so a huge n cannot wrap around. With a
// limit of 100 and 60 in use, 40 more pass (60 <= 60) and 41 do not (60 <= 59).
bool withinLimit(const CallState& call, size_t n) {
  return call.memoryLimit == 0 ||
         (n <= call.memoryLimit && call.bytesInUse <= call.memoryLimit - n);
}

void account(CallState& call, size_t n) {
  call.bytesInUse += n;
  if (call.bytesInUse > call.peakBytes) call.peakBytes = call.bytesInUse;
}

}  // namespace

void raiseOutOfMemory(const char* what, size_t bytes) {
  char text[160];
  std::snprintf(text, sizeof text, "Out of memory: %s of %zu bytes cannot be had.", what, bytes);
  raiseHostError("host:outOfMemory", text);
}

bool tryChargeBytes(size_t n) {
  CallState* call = gActiveCall;
  if (!call) return true;
  if (!withinLimit(*call, n) || guardRefusal(*call, n)) return false;
  account(*call, n);
  return true;
}

void chargeBytes(size_t n) {
  CallState* call = gActiveCall;
  if (!call) return;
  // The guard is asked before the limit, so its own message is raised when both would refuse.
  if (std::optional<HostMessage> refusal = guardRefusal(*call, n)) {
    raiseHostError(refusal->id.c_str(), refusal->message);
  }
  if (!withinLimit(*call, n)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Out of memory: the request needs %zu more bytes, %zu of the limit of %zu "
                  "bytes are in use.",
                  n, call->bytesInUse, call->memoryLimit);
    raiseHostError("host:outOfMemory", text);
  }
  account(*call, n);
}

void releaseBytes(size_t n) {
  CallState* call = gActiveCall;
  if (!call) return;
  // Stops at zero, since the unsigned count would otherwise wrap and make later charges fail the
  // limit.
  call->bytesInUse = n > call->bytesInUse ? 0 : call->bytesInUse - n;
}

void* allocateArrayStorage(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Large starts at two huge pages, 4 MiB. The advice below covers whole huge pages only: of 5
  // MiB, the first 4. The storage is not zeroed, and null is also the answer for zero bytes.
  const bool large = bytes >= 2 * kHugePage;
  const size_t alignment = large ? kHugePage : 64;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, bytes) != 0) return nullptr;
  // A fresh large array is mostly placement cost on its first touch; huge
  // pages cut the page faults. The kernel may say no, which is fine.
  if (large) (void)madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return p;
}

void releaseArrayStorage(void* p) {
  std::free(p);
}
