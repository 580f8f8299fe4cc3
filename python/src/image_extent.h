// The rows and columns of the image a request names, looked up cheaply so
// that Python slices can be turned into the module's regions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ImageExtent {
  uint32_t height = 0;
  uint32_t width = 0;
};

// Opens the file with libtiff, selects the directory as the module does (by
// offset when given, else by the one-based index) and reads ImageLength and
// ImageWidth. Nothing when any step fails: the module then reports why, with
// its own error. libtiff's messages for this handle go nowhere, and no
// process-wide libtiff setting is touched, so this needs no host call and
// may run beside a call of the module on another thread.
std::optional<ImageExtent> probeImageExtent(const std::string& path, std::optional<double> index,
                                            std::optional<double> offset);
