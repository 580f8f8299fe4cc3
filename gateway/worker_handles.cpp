#include "gateway/worker_handles.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host_interface.h"

namespace {

int noteWorkerError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<WorkerHandle*>(user)->failed = true;
  return 1;  // handled: the process-wide handler is not called
}

// Warnings while the directory is read (an unknown tag, say) are the calling
// handle's too and harmless; once the handle decodes, a warning may be all a
// codec says of a strip it could not fill, which fails the thread's band.
int noteWorkerWarning(TIFF*, void* user, const char*, const char*, va_list) {
  auto* handle = static_cast<WorkerHandle*>(user);
  if (handle->opened) handle->failed = true;
  return 1;
}

// The same mapping as libtiff's own for a file opened for reading: all of
// it, shared, read-only.
FileMapping mapFile(int fd) {
  FileMapping file;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return file;
  void* base = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return file;
  file.fd = fd;
  file.base = static_cast<const uint8_t*>(base);
  file.size = uint64_t(st.st_size);
  return file;
}

// What libtiff's own handle does with a file descriptor, on the shared file
// at this handle's own position.
tmsize_t readAt(thandle_t h, void* buf, tmsize_t size) {
  auto* handle = static_cast<WorkerHandle*>(h);
  auto* out = static_cast<uint8_t*>(buf);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t got =
        pread(handle->file->fd, out + done, size_t(size - done), off_t(handle->position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
    handle->position += uint64_t(got);
  }
  return done;
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t seekTo(thandle_t h, toff_t offset, int whence) {
  auto* handle = static_cast<WorkerHandle*>(h);
  switch (whence) {
    case SEEK_SET:
      handle->position = offset;
      break;
    case SEEK_CUR:
      handle->position += offset;
      break;
    case SEEK_END:
      handle->position = handle->file->size + offset;
      break;
    default:
      return toff_t(-1);
  }
  return handle->position;
}

int keepOpen(thandle_t) {
  return 0;  // the descriptor is the calling handle's
}

toff_t sizeOf(thandle_t h) {
  return static_cast<WorkerHandle*>(h)->file->size;
}

int sharedMapping(thandle_t h, void** base, toff_t* size) {
  const FileMapping* file = static_cast<WorkerHandle*>(h)->file;
  *base = const_cast<uint8_t*>(file->base);
  *size = file->size;
  return 1;
}

void keepMapping(thandle_t, void*, toff_t) {}

}  // namespace

WorkerHandles::WorkerHandles(const ImageInfo& info, size_t n)
    : path_(info.file->path),
      directory_(TIFFCurrentDirOffset(info.tif)),
      memoryLimit_(zuGetMemoryLimit()),
      file_(mapFile(TIFFFileno(info.tif))),
      handles_(n) {
  for (WorkerHandle& handle : handles_) handle.file = &file_;
}

WorkerHandles::~WorkerHandles() {
  for (size_t i = 0; i < handles_.size(); ++i) close(i);
  if (file_.base) munmap(const_cast<uint8_t*>(file_.base), size_t(file_.size));
}

bool WorkerHandles::open(size_t i) {
  WorkerHandle& handle = handles_[i];
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteWorkerError, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWorkerWarning, &handle);
  if (memoryLimit_) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit_));
  handle.position = 0;
  handle.tif = TIFFClientOpenExt(path_.c_str(), "rh", &handle, readAt, refuseWrite, seekTo,
                                 keepOpen, sizeOf, sharedMapping, keepMapping, options);
  TIFFOpenOptionsFree(options);
  if (!handle.tif || TIFFSetSubDirectory(handle.tif, directory_) != 1 || handle.failed) {
    close(i);
    return false;
  }
  handle.opened = true;
  return true;
}

void WorkerHandles::close(size_t i) {
  WorkerHandle& handle = handles_[i];
  if (handle.tif) TIFFClose(handle.tif);
  handle.tif = nullptr;
}

void WorkerHandles::releaseStriles(size_t i, uint64_t first, uint64_t end) {
  // Below this an unmapping's flush of the other cores costs more than the
  // pages it spares the end.
  constexpr uint64_t kLeastBytes = uint64_t(1) << 20;
  constexpr uint64_t kPage = 4096;
  TIFF* tif = handles_[i].tif;
  if (!tif || !file_.base || first >= end) return;
  // Out of range, libtiff would report an error on the handle.
  const uint64_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (end > striles) return;
  const uint32_t last = static_cast<uint32_t>(end - 1);
  const uint64_t from = TIFFGetStrileOffset(tif, static_cast<uint32_t>(first));
  const uint64_t lastOffset = TIFFGetStrileOffset(tif, last);
  const uint64_t lastBytes = TIFFGetStrileByteCount(tif, last);
  if (lastOffset > file_.size || lastBytes > file_.size - lastOffset) return;
  const uint64_t to = lastOffset + lastBytes;
  if (to <= from || to - from < kLeastBytes) return;
  const uint64_t lo = (from + kPage - 1) / kPage * kPage;
  const uint64_t hi = to / kPage * kPage;
  if (hi > lo) madvise(const_cast<uint8_t*>(file_.base) + lo, size_t(hi - lo), MADV_DONTNEED);
}
