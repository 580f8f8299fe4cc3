#include "gateway/worker_handles.h"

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

}  // namespace

WorkerHandles::WorkerHandles(const ImageInfo& info, size_t n)
    : path_(info.file->path),
      directory_(TIFFCurrentDirOffset(info.tif)),
      memoryLimit_(zuGetMemoryLimit()),
      handles_(n) {}

WorkerHandles::~WorkerHandles() {
  for (size_t i = 0; i < handles_.size(); ++i) close(i);
}

bool WorkerHandles::open(size_t i) {
  WorkerHandle& handle = handles_[i];
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteWorkerError, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWorkerWarning, &handle);
  if (memoryLimit_) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit_));
  handle.tif = TIFFOpenExt(path_.c_str(), "rh", options);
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
