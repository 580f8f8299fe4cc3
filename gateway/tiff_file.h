// The one owner of the call's libtiff handle. The handle is closed exactly
// once, by its owner: at the end of a call that succeeds, or when the owner
// goes out of scope. An error (the module's, or the host's inside one of its
// operations) is a C++ exception that unwinds to the host's call boundary,
// so nothing closes the file by hand before raising: the unwinding destroys
// the owner, and the file is closed before the host sees the error.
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

// Opens the file at path read-only; raises the open errors instead of
// returning without a handle.
void openTiffFile(TiffFile& file, const char* path);
