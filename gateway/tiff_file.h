// The one owner of the call's file: its byte source and the calling thread's
// libtiff handle on it. Both are closed exactly once, by their owner: at the
// end of a call that succeeds, or when the owner goes out of scope. An error
// (the module's, or the host's inside one of its operations) is a C++
// exception that unwinds to the host's call boundary, so nothing closes the
// file by hand before raising: the unwinding destroys the owner, and the
// file is closed before the host sees the error.
#pragma once

#include <tiffio.h>

#include <string>

#include "gateway/byte_source.h"

struct TiffFile {
  ByteSource source;
  SourceCursor cursor;  // the calling handle's
  TIFF* tif = nullptr;

  TiffFile() = default;
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  ~TiffFile();
};

// Closes the handle and the source if they are open.
void closeTiffFile(TiffFile& file);

// Opens the file at path read-only; raises the open errors instead of
// returning without a handle.
void openTiffFile(TiffFile& file, const char* path);

// Opens the file at url (http:// or https://) read-only; raises the fetch
// errors and the open errors instead of returning without a handle.
void openRemoteTiffFile(TiffFile& file, const std::string& url);

// Opens the file held in the `size` bytes at `bytes` (the request's own);
// raises the open errors instead of returning without a handle.
void openMemoryTiffFile(TiffFile& file, const uint8_t* bytes, uint64_t size);

// Raises the first fetch error a read of the file met, if any: libtiff
// reports a failed read as a short one, and the call then reports why.
void raiseRemoteFailure(const TiffFile& file);
