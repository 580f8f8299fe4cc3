#include "base/worker_threads.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// glibc keeps the stacks of ended threads for the next ones, up to 40 MiB
// in all, and its default stacks of 8 MiB each would be mapped and faulted
// in afresh (bench/README.md has the figures). The decoders keep their state
// on the heap; 2 MiB is far more than any of them takes.
constexpr size_t kStackBytes = size_t(2) << 20;

struct Batch;

// One piece of a call's work, on the calling thread's stack until the call
// returns.
struct Task {
  void (*run)(void*, size_t);
  void* context;
  size_t i;
  Batch* batch;
};

// The pieces of one call that pool threads took: the call waits for them.
struct Batch {
  size_t running = 0;  // taken by pool threads, not yet done; under the pool's lock
  std::condition_variable done;
};

// Idle threads kept between calls, and the queue of pieces they take from.
// Nothing else of a call outlives it: a call takes back every piece no
// thread has taken before it returns.
struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::deque<Task*> queue;
  std::vector<pthread_t> threads;
  bool stopping = false;
};

// Made at the first threaded call. A child of fork has none of the parent's
// threads: it forgets the parent's pool (without touching its lock, which a
// parent's thread may have held) and makes its own when it needs one.
Pool* gPool = nullptr;
std::mutex gMaking;  // held while the pool is made, and across a fork
std::once_flag gForkHandlers;

// Threads are woken as a tree: the calling thread wakes up to four, and
// whoever takes a piece up to two more for those still queued. One wake-up
// per piece from the calling thread cost it a system call each before its
// own first piece (it started 63-76 us into a call on 15 threads, 46-52 with
// two wake-ups); with only two, nine workers started up to 270 us in, and
// four keep the last start at 120-170 us.
void wakeFor(Pool* pool, size_t waiting, size_t most = 2) {
  for (size_t k = 0; k < most && k < waiting; ++k) pool->work.notify_one();
}

void* serve(void* argument) {
  Pool* pool = static_cast<Pool*>(argument);
  std::unique_lock<std::mutex> held(pool->lock);
  for (;;) {
    pool->work.wait(held, [&] { return pool->stopping || !pool->queue.empty(); });
    if (pool->stopping) return nullptr;
    Task* task = pool->queue.front();
    pool->queue.pop_front();
    ++task->batch->running;
    const size_t waiting = pool->queue.size();
    held.unlock();
    wakeFor(pool, waiting);
    task->run(task->context, task->i);
    held.lock();
    if (--task->batch->running == 0) task->batch->done.notify_all();
  }
}

void holdPoolAcrossFork() {
  gMaking.lock();
}

void releasePoolAfterFork() {
  gMaking.unlock();
}

void forgetPoolInChild() {
  gPool = nullptr;
  gMaking.unlock();
}

// The pool, with threads for every usable CPU but the calling thread's;
// null when not even one thread could be started (calls then run every
// piece on their own thread).
Pool* poolOf() {
  std::call_once(gForkHandlers, [] {
    pthread_atfork(holdPoolAcrossFork, releasePoolAfterFork, forgetPoolInChild);
  });
  std::lock_guard<std::mutex> made(gMaking);
  if (gPool) return gPool->threads.empty() ? nullptr : gPool;
  auto* pool = new Pool;
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) {
    pthread_attr_setstacksize(&attributes, std::max<size_t>(kStackBytes, PTHREAD_STACK_MIN));
  }
  const size_t wanted = usableCpus() > 1 ? usableCpus() - 1 : 0;
  for (size_t i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, sized ? &attributes : nullptr, serve, pool) != 0) break;
    pool->threads.push_back(thread);
  }
  if (sized) pthread_attr_destroy(&attributes);
  gPool = pool;
  return pool->threads.empty() ? nullptr : pool;
}

// When the module is unloaded (or the process ends) no pool thread may be
// left running its code: they are woken and joined. A child's inherited
// pool has no threads of its own to join.
__attribute__((destructor)) void stopPool() {
  Pool* pool = gPool;
  if (!pool) return;
  {
    std::lock_guard<std::mutex> held(pool->lock);
    pool->stopping = true;
  }
  pool->work.notify_all();
  for (pthread_t thread : pool->threads) pthread_join(thread, nullptr);
  gPool = nullptr;
  delete pool;
}

}  // namespace

size_t poolWorkers() {
  Pool* pool = poolOf();
  return pool ? pool->threads.size() + 1 : 1;
}

unsigned usableCpus() {
  unsigned n = onlineCpus();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    n = std::min<unsigned>(n, static_cast<unsigned>(CPU_COUNT(&set)));
  }
  // A cgroup's CPU quota ("max 100000", or "200000 100000": two CPUs' time).
  if (FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
    char quota[32] = "";
    unsigned long period = 0;
    if (std::fscanf(f, "%31s %lu", quota, &period) == 2 && period > 0) {
      char* end = nullptr;
      const double q = std::strtod(quota, &end);
      if (end != quota && q > 0) {
        n = std::min<unsigned>(n, std::max(1u, static_cast<unsigned>(std::ceil(q / period))));
      }
    }
    std::fclose(f);
  }
  return std::max(1u, n);
}

// Piece 0 runs on the calling thread; the others are queued for the pool's
// threads. Once its own piece is done, the calling thread takes back every
// piece no pool thread has taken and runs it itself, so a call never waits
// for a pool busy with other calls' pieces, then waits for those taken.
void runOnThreads(size_t n, void (*run)(void* context, size_t i), void* context) {
  if (n == 0) return;
  Pool* pool = n > 1 ? poolOf() : nullptr;
  if (!pool) {
    for (size_t i = 0; i < n; ++i) run(context, i);
    return;
  }
  Batch batch;
  std::vector<Task> tasks(n);
  {
    std::lock_guard<std::mutex> held(pool->lock);
    for (size_t i = 1; i < n; ++i) {
      tasks[i] = Task{run, context, i, &batch};
      pool->queue.push_back(&tasks[i]);
    }
  }
  wakeFor(pool, n - 1, 4);
  run(context, 0);
  std::vector<Task*> left;
  {
    std::lock_guard<std::mutex> held(pool->lock);
    auto mine = [&](Task* t) { return t->batch == &batch; };
    std::copy_if(pool->queue.begin(), pool->queue.end(), std::back_inserter(left), mine);
    pool->queue.erase(std::remove_if(pool->queue.begin(), pool->queue.end(), mine),
                      pool->queue.end());
  }
  for (Task* t : left) t->run(t->context, t->i);
  std::unique_lock<std::mutex> held(pool->lock);
  batch.done.wait(held, [&] { return batch.running == 0; });
}
