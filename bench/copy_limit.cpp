/*
 * Reads all strips or tiles of a TIFF with plain pread calls into one fresh array. libtiff only
 * supplies the offsets and byte counts; the block list is then cut into contiguous runs, one per
 * thread. Each run's place in the array is computed before any thread starts, so the threads write
 * to separate parts and need no lock. Failures end the process.
 */
#include "bench/copy_limit.h"

#include <fcntl.h>
#include <pthread.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

BlockExtents blockExtentsOf(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    std::fprintf(stderr, "copy limit: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  BlockExtents e;
  const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < n; ++i) {
    e.offsets.push_back(TIFFGetStrileOffset(tif, i));
    e.bytes.push_back(TIFFGetStrileByteCount(tif, i));
    e.total += e.bytes.back();
  }
  TIFFClose(tif);
  return e;
}

namespace {

// Blocks first to end - 1 into out, from the array position of block first.
bool readRun(int fd, const BlockExtents& blocks, size_t first, size_t end, uint8_t* out) {
  for (size_t i = first; i < end; ++i) {
    uint64_t done = 0;
    // pread may return fewer bytes than asked, so the rest is requested again. Zero means the file
    // ends inside the block and counts as a failure, or the loop would not end. The offset is
    // passed explicitly, so threads can share one descriptor.
    while (done < blocks.bytes[i]) {
      const ssize_t got = pread(fd, out + done, blocks.bytes[i] - done,
                                static_cast<off_t>(blocks.offsets[i] + done));
      if (got <= 0) return false;
      done += uint64_t(got);
    }
    out += blocks.bytes[i];
  }
  return true;
}

struct Run {
  int fd;
  const BlockExtents* blocks;
  size_t first;
  size_t end;
  uint8_t* out;
  bool ok;
};

void* runThread(void* arg) {
  Run* r = static_cast<Run*>(arg);
  r->ok = readRun(r->fd, *r->blocks, r->first, r->end, r->out);
  return nullptr;
}

}  // namespace

FreshArray preadBlocks(const std::string& path, const BlockExtents& blocks, unsigned threads,
                       PageKind kind) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "copy limit: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  FreshArray out = allocateFresh(blocks.total, kind);
  const size_t n = blocks.offsets.size();
  // At most one thread per block, and still one, with an empty run, when there are no blocks.
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::max<size_t>(n, 1)));
  // Each thread's run of blocks and where it starts in the array.
  std::vector<size_t> cuts(threads + 1, n);
  std::vector<uint64_t> starts(threads + 1, 0);
  // 10 blocks on 4 threads give cuts 0, 2, 5, 7 and the preset 10: runs of 2, 3, 2 and 3 blocks.
  for (unsigned t = 0; t < threads; ++t) cuts[t] = n * t / threads;
  for (unsigned t = 0; t < threads; ++t) {
    uint64_t at = starts[t];
    for (size_t i = cuts[t]; i < cuts[t + 1]; ++i) at += blocks.bytes[i];
    starts[t + 1] = at;
  }
  // Sized once up front, since the threads hold pointers to its elements.
  std::vector<Run> runs(threads);
  for (unsigned t = 0; t < threads; ++t) {
    runs[t] = Run{fd, &blocks, cuts[t], cuts[t + 1], out.data + starts[t], false};
  }
  // Threads on 2 MiB stacks, as the module's workers: glibc's default 8 MiB
  // stacks are mapped afresh for every call of many threads.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(2) << 20);
  std::vector<pthread_t> ids(threads);
  std::vector<char> started(threads, 0);
  for (unsigned t = 1; t < threads; ++t) {
    started[t] = pthread_create(&ids[t], &attr, runThread, &runs[t]) == 0;
  }
  for (unsigned t = 0; t < threads; ++t) {
    if (!started[t]) runThread(&runs[t]);  // the calling thread's run, and any not started
  }
  // Joining comes before the descriptor is closed and before the ok flags are read, as running
  // threads use both.
  for (unsigned t = 1; t < threads; ++t) {
    if (started[t]) pthread_join(ids[t], nullptr);
  }
  pthread_attr_destroy(&attr);
  close(fd);
  if (std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.ok; })) {
    std::fprintf(stderr, "copy limit: a read of %s failed\n", path.c_str());
    std::exit(1);
  }
  return out;
}
