// The guard against decompression bombs of the calls the Python host makes
// without a memory limit. A small file can claim an image of any size (an
// uncompressed header of 80000 × 80000 pixels in a few KB, or a deflate
// stream that expands a thousandfold and more): without a limit the read
// would allocate and fill all of it. So, before anything is allocated, a
// size is refused that is larger than the machine's memory, or larger than
// 1 GiB and more than 1000 times the bytes of its file. No image of the
// test suites comes near that ratio (docs/python.md gives the numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/host_call.h"

inline constexpr uint64_t kGuardFloorBytes = uint64_t(1) << 30;
inline constexpr uint64_t kGuardRatio = 1000;

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t physicalMemoryBytes();

// Why bytes taken from a file of fileBytes are refused ("more than ..."),
// or nothing. Against the machine's memory only when againstMemory: a lazy
// array may be larger than memory, its chunks may not. A file of unknown
// size (a URL's, before it is read) is held to the machine's memory alone.
std::optional<std::string> guardReason(uint64_t bytes, std::optional<uint64_t> fileBytes,
                                       bool againstMemory);

// The identifier of the guard's refusals.
inline constexpr char kResultTooLargeId[] = "ovlen:resultTooLarge";

// The guard of one call that reads the file at path (its size as it is now;
// a file that cannot be looked at counts as empty, its open fails anyway).
AllocationGuard sizeGuardFor(const std::string& path);
// The guard of one call that reads a URL: its size is not known before the
// call (the host asks the server nothing), so only the machine's memory
// refuses.
AllocationGuard urlSizeGuard();
// The guard of one call that reads a file given as `bytes` bytes in memory.
AllocationGuard bytesSizeGuard(uint64_t bytes);
