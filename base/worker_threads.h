// Running the pieces of a call on a pool of threads kept between calls. The work
// functions make no host call (no allocation, error or warning) and throw
// nothing: everything they need is taken before they start, and what they
// find is returned in their own slots.
#pragma once

#include <unistd.h>

#include <cstddef>

// Online processors, at least 1.
inline unsigned onlineCpus() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// The CPUs this process may run on: the online ones in its affinity mask,
// and no more than its cgroup's CPU quota allows; at least 1.
unsigned usableCpus();

// How many threads a call's pieces can run on at once: the pool's threads
// and the calling thread (the pool is started if it is not yet).
size_t poolWorkers();

// Calls run(context, i) for every i < n, i == 0 on the calling thread and
// the others on the threads of a pool that outlives the call (idle threads,
// asleep, are all that is kept), and returns when all have returned. A
// piece no pool thread has taken when the calling thread is done with its
// own runs on the calling thread: a busy pool slows a call, never stalls it.
void runOnThreads(size_t n, void (*run)(void* context, size_t i), void* context);

template <typename Work>
void runOnThreads(size_t n, Work work) {
  runOnThreads(
      n, [](void* context, size_t i) { (*static_cast<Work*>(context))(i); }, &work);
}
