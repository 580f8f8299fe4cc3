// The bytes of the call's file, opened once per call: every libtiff handle of
// the call, the calling thread's and each worker's, reads the file through
// it. The file is mapped whole, read-only, as libtiff maps a file of its own,
// so every handle stays on libtiff's mapped-file path and a damaged file
// reads alike on each; without a mapping the handles read with pread.
// Nothing of it outlives the call.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

struct ByteSource {
  std::string path;
  int fd = -1;
  const uint8_t* base = nullptr;  // the mapping, or null
  uint64_t size = 0;

  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();
};

enum class SourceOpening { opened, failed, notRegularFile };

// Opens the file at path read-only and maps it. failed, with errno set, when
// it cannot be opened; notRegularFile for a FIFO, a device or a folder, which
// is opened without waiting for a writer and closed again at once.
SourceOpening openByteSource(ByteSource& source, const char* path);

// Unmaps and closes the file, if it is open.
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

// Drops the mapping's pages that lie wholly inside [from, to), which a
// handle has decoded and does not read again, where they hold at least a
// few pages' worth. Dropping only unmaps the pages from the process: a later
// read of them, by any handle, maps them again from the page cache.
void releaseSourceRange(const ByteSource& source, uint64_t from, uint64_t to);
