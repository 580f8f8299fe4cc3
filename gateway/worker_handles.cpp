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

TIFF* openOnDirectory(const char* path, uint64_t directory, size_t memoryLimit,
                      WorkerHandle& handle) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteWorkerError, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWorkerWarning, &handle);
  if (memoryLimit) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit));
  TIFF* tif = TIFFOpenExt(path, "rh", options);
  TIFFOpenOptionsFree(options);
  if (tif && TIFFSetSubDirectory(tif, directory) != 1) {
    TIFFClose(tif);
    return nullptr;
  }
  return tif;
}

}  // namespace

WorkerHandles::WorkerHandles(const ImageInfo& info, size_t n) {
  const uint64_t directory = TIFFCurrentDirOffset(info.tif);
  const size_t limit = zuGetMemoryLimit();
  for (size_t i = 0; i < n; ++i) {
    auto handle = std::make_unique<WorkerHandle>();
    handle->tif = openOnDirectory(info.file->path.c_str(), directory, limit, *handle);
    if (!handle->tif || handle->failed) {
      if (handle->tif) TIFFClose(handle->tif);
      break;
    }
    handle->opened = true;
    handles_.push_back(std::move(handle));
  }
}

WorkerHandles::~WorkerHandles() {
  for (auto& h : handles_) TIFFClose(h->tif);
}
