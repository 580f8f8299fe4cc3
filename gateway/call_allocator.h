// A standard allocator over the call's memory, so that what a container
// holds counts against the host's memory limit: past it, the host ends the
// call with its out-of-memory error, which says how many bytes were asked.
#pragma once

#include <cstddef>
#include <vector>

#include "base/host_interface.h"

template <typename T>
struct CallAllocator {
  using value_type = T;
  CallAllocator() = default;
  template <typename U>
  CallAllocator(const CallAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(zuMalloc(n * sizeof(T))); }
  void deallocate(T* p, size_t) { zuFree(p); }
  template <typename U>
  bool operator==(const CallAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const CallAllocator<U>&) const {
    return false;
  }
};

template <typename T>
using CallVector = std::vector<T, CallAllocator<T>>;
