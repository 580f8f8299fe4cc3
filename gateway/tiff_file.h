// The one owner of the call's libtiff handle. The handle is closed exactly
// once: explicitly before the module raises an error, or when the owner goes
// out of scope (also when the host ends the call inside one of its own
// operations).
#pragma once

#include <tiffio.h>

#include <string>

#include "base/host_interface.h"

struct TiffFile {
  TIFF* tif = nullptr;
  std::string path;  // as opened, for more handles on the same file

  TiffFile() = default;
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  ~TiffFile();
};

// Closes the handle if it is open and marks it closed.
void closeTiffFile(TiffFile& file);

// Opens the file named by the request's "filename" value read-only; raises
// the open errors instead of returning without a handle.
void openTiffFile(TiffFile& file, const zuArray* filename);
