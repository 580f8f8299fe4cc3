/*
 * Turns a requested byte count into either nothing or a refusal text, by comparing it with
 * physical memory and with the size of the source file. The three factories differ only in the
 * file size they hand to guardOf, which returns a closure to be asked about one allocation at a
 * time. That closure and guardReason share reasonAgainst, so both apply the same thresholds and
 * wording.
 */
#include "python/src/size_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying, since long may be 32 bits and the product can pass 4 GiB.
  return uint64_t(pages) * uint64_t(pageSize);
}

namespace {

// As guardReason, against `memory` bytes of the machine (0: not against
// memory).
std::optional<std::string> reasonAgainst(uint64_t bytes, std::optional<uint64_t> fileBytes,
                                         uint64_t memory) {
  char text[200];
  if (memory != 0 && bytes > memory) {
    std::snprintf(text, sizeof text, "more than the machine's memory (%" PRIu64 " bytes)", memory);
    return std::string(text);
  }
  if (!fileBytes) return std::nullopt;
  // Dividing first avoids a wrapped product; a file that large has a limit no 64-bit count can
  // exceed.
  const bool overRatio =
      *fileBytes > UINT64_MAX / kGuardRatio ? false : bytes > *fileBytes * kGuardRatio;
  // Both must hold: a 10,000-byte file may still ask for 1 GiB, a 5,000,000-byte one for
  // 5,000,000,000 bytes.
  if (bytes > kGuardFloorBytes && overRatio) {
    std::snprintf(text, sizeof text,
                  "more than 1 GiB and more than %" PRIu64 " times the %" PRIu64
                  " bytes of its file: a likely decompression bomb",
                  kGuardRatio, *fileBytes);
    return std::string(text);
  }
  return std::nullopt;
}

AllocationGuard guardOf(std::optional<uint64_t> fileBytes) {
  // Asked once a call, not for every block and array: the machine's memory
  // is a system call, and describing a long chain makes an array or two a
  // directory.
  const uint64_t memory = physicalMemoryBytes();
  // Captured by value, because the closure outlives this call's locals.
  return [fileBytes, memory](size_t bytes) -> std::optional<HostMessage> {
    std::optional<std::string> reason = reasonAgainst(bytes, fileBytes, memory);
    if (!reason) return std::nullopt;
    char text[400];
    std::snprintf(text, sizeof text,
                  "The read asks for %zu bytes at once, %s; refused before anything is "
                  "allocated. Pass memory_limit=%zu (bytes) or more to read it anyway.",
                  bytes, reason->c_str(), bytes);
    return HostMessage{kResultTooLargeId, text};
  };
}

}  // namespace

std::optional<std::string> guardReason(uint64_t bytes, std::optional<uint64_t> fileBytes,
                                       bool againstMemory) {
  return reasonAgainst(bytes, fileBytes, againstMemory ? physicalMemoryBytes() : 0);
}

AllocationGuard sizeGuardFor(const std::string& path) {
  struct stat st {};
  // The 0 is a known size, not an absent one, so the ratio test still applies and anything above 1
  // GiB is refused.
  return guardOf(stat(path.c_str(), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0);
}

AllocationGuard urlSizeGuard() {
  return guardOf(std::nullopt);
}

AllocationGuard bytesSizeGuard(uint64_t bytes) {
  return guardOf(bytes);
}
