#include "bench/copy_limit.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

BlockExtents blockExtentsOf(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    std::fprintf(stderr, "copy limit: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  BlockExtents e;
  const uint32_t n = TIFFNumberOfStrips(tif);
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
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::max<size_t>(n, 1)));
  // Each thread's run of blocks and where it starts in the array.
  std::vector<size_t> cuts(threads + 1, n);
  std::vector<uint64_t> starts(threads + 1, 0);
  for (unsigned t = 0; t < threads; ++t) cuts[t] = n * t / threads;
  for (unsigned t = 0; t < threads; ++t) {
    uint64_t at = starts[t];
    for (size_t i = cuts[t]; i < cuts[t + 1]; ++i) at += blocks.bytes[i];
    starts[t + 1] = at;
  }
  std::vector<char> ok(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) {
    workers.emplace_back(
        [&, t] { ok[t] = readRun(fd, blocks, cuts[t], cuts[t + 1], out.data + starts[t]); });
  }
  ok[0] = readRun(fd, blocks, cuts[0], cuts[1], out.data);
  for (std::thread& w : workers) w.join();
  close(fd);
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    std::fprintf(stderr, "copy limit: a read of %s failed\n", path.c_str());
    std::exit(1);
  }
  return out;
}
