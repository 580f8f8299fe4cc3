#include "base/worker_threads.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

namespace {

// glibc keeps the stacks of ended threads for the next ones, up to 40 MiB
// in all: its default stacks of 8 MiB do not fit for many threads, so each
// call would map fresh stacks and fault their pages in (bench/README.md has
// the figures). The decoders keep their state on the heap; 2 MiB is far
// more than any of them takes.
constexpr size_t kStackBytes = size_t(2) << 20;

struct Piece {
  void (*run)(void*, size_t);
  void* context;
  size_t i;
};

void* runPiece(void* piece) {
  const Piece* p = static_cast<const Piece*>(piece);
  p->run(p->context, p->i);
  return nullptr;
}

}  // namespace

// The calling thread starts the others one after another: threads started
// by the workers themselves (a tree of them) start late, the scheduler
// leaving them queued behind their busy parent.
void runOnThreads(size_t n, void (*run)(void* context, size_t i), void* context) {
  if (n == 0) return;
  std::vector<Piece> pieces(n);
  std::vector<pthread_t> threads(n);
  std::vector<char> started(n, 0);
  pthread_attr_t attributes;
  const bool sized = n > 1 && pthread_attr_init(&attributes) == 0;
  if (sized) {
    pthread_attr_setstacksize(&attributes, std::max<size_t>(kStackBytes, PTHREAD_STACK_MIN));
  }
  for (size_t i = 1; i < n; ++i) {
    pieces[i] = Piece{run, context, i};
    started[i] =
        pthread_create(&threads[i], sized ? &attributes : nullptr, runPiece, &pieces[i]) == 0;
  }
  if (sized) pthread_attr_destroy(&attributes);
  run(context, 0);
  for (size_t i = 1; i < n; ++i) {
    if (started[i]) {
      pthread_join(threads[i], nullptr);
    } else {
      run(context, i);  // a thread that could not be started leaves its piece here
    }
  }
}
