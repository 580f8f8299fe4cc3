#include "gateway/byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/host_interface.h"
#include "gateway/url_text.h"

namespace {

// Reads size bytes at position, fewer only at the end of the file; -1 on a
// failed read.
tmsize_t readFully(int fd, uint8_t* out, tmsize_t size, uint64_t position) {
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, out + done, size_t(size - done), off_t(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

// The file's bytes, from the disk or over HTTP.
tmsize_t readMemory(const ByteSource& source, uint8_t* out, tmsize_t size, uint64_t position) {
  if (position >= source.size) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), source.size - position);
  std::memcpy(out, source.memory + position, n);
  return tmsize_t(n);
}

tmsize_t readSource(const ByteSource& source, uint8_t* out, tmsize_t size, uint64_t position) {
  if (source.remote) return readRemoteBytes(*source.remote, out, size, position);
  if (source.memory) return readMemory(source, out, size, position);
  return readFully(source.fd, out, size, position);
}

bool holds(const ReadAhead& ahead, uint64_t position, tmsize_t size) {
  return position >= ahead.start && position - ahead.start + uint64_t(size) <= ahead.filled;
}

tmsize_t readAhead(SourceCursor& cursor, uint8_t* out, tmsize_t size) {
  ReadAhead& ahead = cursor.ahead;
  if (!holds(ahead, cursor.position, size)) {
    ahead.filled = 0;
    const tmsize_t got =
        readSource(*cursor.source, ahead.bytes, tmsize_t(ahead.capacity), cursor.position);
    if (got < 0) return -1;
    ahead.start = cursor.position;
    ahead.filled = size_t(got);
  }
  const size_t skip = size_t(cursor.position - ahead.start);
  const size_t count = std::min(size_t(size), ahead.filled - skip);
  std::memcpy(out, ahead.bytes + skip, count);
  cursor.position += count;
  return tmsize_t(count);
}

tmsize_t readAt(thandle_t h, void* buf, tmsize_t size) {
  auto* cursor = static_cast<SourceCursor*>(h);
  auto* out = static_cast<uint8_t*>(buf);
  if (cursor->ahead.bytes && size_t(size) <= cursor->ahead.capacity / 4) {
    return readAhead(*cursor, out, size);
  }
  const tmsize_t done = readSource(*cursor->source, out, size, cursor->position);
  if (done > 0) cursor->position += uint64_t(done);
  return done;
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t seekTo(thandle_t h, toff_t offset, int whence) {
  auto* cursor = static_cast<SourceCursor*>(h);
  switch (whence) {
    case SEEK_SET:
      cursor->position = offset;
      break;
    case SEEK_CUR:
      cursor->position += offset;
      break;
    case SEEK_END:
      cursor->position = cursor->source->size + offset;
      break;
    default:
      return toff_t(-1);
  }
  return cursor->position;
}

int keepOpen(thandle_t) {
  return 0;  // the source closes the file at the end of the call
}

toff_t sizeOf(thandle_t h) {
  return static_cast<SourceCursor*>(h)->source->size;
}

// libtiff maps a file whose handle gives a mapping; this one gives none.
int noMapping(thandle_t, void**, toff_t*) {
  return 0;
}

void noUnmapping(thandle_t, void*, toff_t) {}

// A server that ignores Range sends the whole file: taken up to the call's
// memory limit, without one whatever it is.
uint64_t wholeLimit() {
  const size_t limit = zuGetMemoryLimit();
  return limit ? uint64_t(limit) : UINT64_MAX;
}

}  // namespace

ByteSource::~ByteSource() {
  closeByteSource(*this);
}

SourceOpening openByteSource(ByteSource& source, const char* path) {
  source.path = path;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  source.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source.fd < 0) return SourceOpening::failed;
  struct stat st;
  const bool known = fstat(source.fd, &st) == 0;
  if (known && !S_ISREG(st.st_mode)) {
    closeByteSource(source);
    return SourceOpening::notRegularFile;
  }
  if (known && st.st_size > 0) source.size = uint64_t(st.st_size);
  return SourceOpening::opened;
}

FetchFailure openRemoteByteSource(ByteSource& source, const std::string& url) {
  source.path = urlForMessages(url);
  source.remote = std::make_unique<RemoteBytes>();
  const FetchFailure failure =
      openRemoteBytes(*source.remote, url, httpSettingsFromEnvironment(), wholeLimit());
  source.size = source.remote->fetcher.size;
  return failure;
}

void openMemoryByteSource(ByteSource& source, const uint8_t* bytes, uint64_t size) {
  source.path = "(bytes in memory)";
  source.memory = bytes;
  source.size = size;
}

void closeByteSource(ByteSource& source) {
  if (source.fd >= 0) close(source.fd);
  source.fd = -1;
  source.remote.reset();
  source.memory = nullptr;
}

TIFF* openTiffOn(const ByteSource& source, SourceCursor& cursor, TIFFOpenOptions* options) {
  cursor.source = &source;
  cursor.position = 0;
  // Over HTTP the strile arrays are read when a read first needs them:
  // describing a file takes none of them.
  const char* mode = source.remote ? "rhDO" : "rh";
  return TIFFClientOpenExt(source.path.c_str(), mode, &cursor, readAt, refuseWrite, seekTo,
                           keepOpen, sizeOf, noMapping, noUnmapping, options);
}

void readAheadInto(SourceCursor& cursor, void* block, size_t capacity) {
  cursor.ahead = ReadAhead{static_cast<uint8_t*>(block), capacity, 0, 0};
}
