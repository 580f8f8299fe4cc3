// Running one piece of work per thread for the span of a call. The work
// functions make no host call (no allocation, error or warning) and throw
// nothing: everything they need is taken before they start, and what they
// find is returned in their own slots.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <thread>
#include <vector>

// Online processors, at least 1.
inline unsigned onlineCpus() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// Calls work(i) for i < n, work(0) on the calling thread and the others on
// threads of their own, and returns when all have returned. A thread that
// cannot be started leaves its piece to the calling thread.
template <typename Work>
void runOnThreads(size_t n, Work work) {
  std::vector<std::thread> threads;
  std::vector<size_t> leftOver;
  threads.reserve(n > 0 ? n - 1 : 0);
  for (size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back([&work, i] { work(i); });
    } catch (...) {
      leftOver.push_back(i);
    }
  }
  if (n > 0) work(0);
  for (size_t i : leftOver) work(i);
  for (std::thread& t : threads) t.join();
}
