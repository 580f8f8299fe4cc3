#include "python/src/size_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

std::optional<std::string> guardReason(uint64_t bytes, uint64_t fileBytes, bool againstMemory) {
  char text[200];
  const uint64_t memory = againstMemory ? physicalMemoryBytes() : 0;
  if (memory != 0 && bytes > memory) {
    std::snprintf(text, sizeof text, "more than the machine's memory (%" PRIu64 " bytes)", memory);
    return std::string(text);
  }
  const bool overRatio =
      fileBytes > UINT64_MAX / kGuardRatio ? false : bytes > fileBytes * kGuardRatio;
  if (bytes > kGuardFloorBytes && overRatio) {
    std::snprintf(text, sizeof text,
                  "more than 1 GiB and more than %" PRIu64 " times the %" PRIu64
                  " bytes of its file: a likely decompression bomb",
                  kGuardRatio, fileBytes);
    return std::string(text);
  }
  return std::nullopt;
}

AllocationGuard sizeGuardFor(const std::string& path) {
  struct stat st {};
  const uint64_t fileBytes =
      stat(path.c_str(), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  return [fileBytes](size_t bytes) -> std::optional<HostMessage> {
    std::optional<std::string> reason = guardReason(bytes, fileBytes, true);
    if (!reason) return std::nullopt;
    char text[400];
    std::snprintf(text, sizeof text,
                  "The read asks for %zu bytes at once, %s; refused before anything is "
                  "allocated. Pass memory_limit=%zu (bytes) or more to read it anyway.",
                  bytes, reason->c_str(), bytes);
    return HostMessage{kResultTooLargeId, text};
  };
}
