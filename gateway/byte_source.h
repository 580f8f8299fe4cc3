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
#include <memory>
#include <string>

#include "gateway/remote_bytes.h"

struct ByteSource {
  std::string path;  // of a URL: as messages show it
  int fd = -1;
  uint64_t size = 0;                    // when it was opened
  std::unique_ptr<RemoteBytes> remote;  // set: the file is read over HTTP, fd is -1
  const uint8_t* memory = nullptr;      // set: the file's bytes are here, fd is -1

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

// Opens the file at url (http:// or https://) for reads over HTTP: fetches
// its first block; a failure comes back for the caller to raise.
FetchFailure openRemoteByteSource(ByteSource& source, const std::string& url);

// Reads the file from the `size` bytes at `bytes`, which stay the caller's
// and must outlive the source.
void openMemoryByteSource(ByteSource& source, const uint8_t* bytes, uint64_t size);

// Closes the file, if it is open.
void closeByteSource(ByteSource& source);

// A block of the file read ahead of a handle's small reads. Walking a chain
// of directories, libtiff reads each in half a dozen pieces of a few bytes,
// one system call each; from a block, several directories take one.
struct ReadAhead {
  uint8_t* bytes = nullptr;  // null: every read goes to the file
  size_t capacity = 0;
  uint64_t start = 0;  // where bytes[0] lies in the file
  size_t filled = 0;   // how many of the bytes hold the file's
};

// One handle's reading position in the source.
struct SourceCursor {
  const ByteSource* source = nullptr;
  uint64_t position = 0;
  ReadAhead ahead;
};

// From now on the handle's reads of at most a quarter of `capacity` bytes
// are served from `block`, refilled from the file at the read's position
// whenever it does not hold all the bytes asked for; larger reads go to the
// file. The block stays the caller's, and must outlive the handle's reads.
void readAheadInto(SourceCursor& cursor, void* block, size_t capacity);

// A read-only libtiff handle ("rh": the header only; the directory is read
// when it is selected) on the source through cursor, which lives as long as
// the handle; its diagnostics as the options say. Null when libtiff refuses
// the file.
TIFF* openTiffOn(const ByteSource& source, SourceCursor& cursor, TIFFOpenOptions* options);
