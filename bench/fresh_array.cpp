#include "bench/fresh_array.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

uintptr_t roundUp(uintptr_t v, size_t to) {
  return (v + to - 1) & ~uintptr_t(to - 1);
}

}  // namespace

FreshArray allocateFresh(size_t bytes, PageKind kind) {
  FreshArray a;
  a.bytes = bytes;
  if (bytes == 0) return a;
  // Huge pages as the host asks for them: only for arrays of two huge pages
  // or more, 2 MiB aligned, the whole huge pages of the array advised.
  const bool huge = kind == PageKind::kHuge && bytes >= 2 * kHugePage;
  void* p = nullptr;
  if (posix_memalign(&p, huge ? kHugePage : 64, bytes) != 0) {
    std::fprintf(stderr, "could not allocate %zu bytes\n", bytes);
    std::exit(2);
  }
  a.data = static_cast<uint8_t*>(p);
  if (huge) {
    (void)madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);  // the kernel may say no
  } else if (kind == PageKind::kSmall && bytes >= kHugePage) {
    // Where the kernel hands out huge pages unasked (THP "always"), keep
    // this array on 4 KB pages all the same.
    const uintptr_t first = roundUp(reinterpret_cast<uintptr_t>(p), 4096);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(4095);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_NOHUGEPAGE);
  }
  return a;
}

void releaseFresh(FreshArray& a) {
  std::free(a.data);
  a = FreshArray{};
}
