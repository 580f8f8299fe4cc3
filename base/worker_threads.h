// Running one piece of work per thread for the span of a call. The work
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

// Calls run(context, i) for every i < n, i == 0 on the calling thread and
// the others on threads of their own, and returns when all have returned.
void runOnThreads(size_t n, void (*run)(void* context, size_t i), void* context);

template <typename Work>
void runOnThreads(size_t n, Work work) {
  runOnThreads(
      n, [](void* context, size_t i) { (*static_cast<Work*>(context))(i); }, &work);
}
