// The bytes of the call's file, opened once per call: every libtiff handle of
// the call, the calling thread's and each worker's, reads the file through
// it with pread, each at its own position. The file is never mapped: a file
// cut short while it is read then gives short reads, which libtiff reports
// and the readers turn into a damaged block, where a mapping would kill the
// process with SIGBUS at the first page past the new end. Nothing of it
// outlives the call.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

struct ByteSource {
  std::string path;
  int fd = -1;
  uint64_t size = 0;  // when it was opened

  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();
};

enum class SourceOpening { opened, failed, notRegularFile };

// Opens the file at path read-only. failed, with errno set, when
// it cannot be opened; notRegularFile for a FIFO, a device or a folder, which
// is opened without waiting for a writer and closed again at once.
SourceOpening openByteSource(ByteSource& source, const char* path);

// Closes the file, if it is open.
void closeByteSource(ByteSource& source);

// One handle's reading position in the source.
struct SourceCursor {
  const ByteSource* source = nullptr;
  uint64_t position = 0;
};

// A read-only libtiff handle ("rh": the header only; the directory is read
// when it is selected) on the source through cursor, which lives as long as
// the handle; its diagnostics as the options say. Null when libtiff refuses
// the file.
TIFF* openTiffOn(const ByteSource& source, SourceCursor& cursor, TIFFOpenOptions* options);
