#include "gateway/worker_handles.h"

#include "base/host_interface.h"

namespace {

int noteWorkerError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<WorkerHandle*>(user)->failed = true;
  return 1;  // handled: the process-wide handler is not called
}

int dropWorkerWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

TIFF* openOnDirectory(const char* path, uint64_t directory, size_t memoryLimit,
                      WorkerHandle& handle) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteWorkerError, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options, dropWorkerWarning, &handle);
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
    handles_.push_back(std::move(handle));
  }
}

WorkerHandles::~WorkerHandles() {
  for (auto& h : handles_) TIFFClose(h->tif);
}
