#include "gateway/source_handles.h"

#include "base/host_interface.h"

namespace {

int noteWorkerError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<SourceHandle*>(user)->failed = true;
  return 1;  // handled: the process-wide handler is not called
}

// Warnings while the directory is read (an unknown tag, say) are the calling
// handle's too and harmless; once the handle decodes, a warning may be all a
// codec says of a strip it could not fill, which fails the worker's chunk.
int noteWorkerWarning(TIFF*, void* user, const char*, const char*, va_list) {
  auto* handle = static_cast<SourceHandle*>(user);
  if (handle->opened) handle->failed = true;
  return 1;
}

}  // namespace

SourceHandles::SourceHandles(const ByteSource& source, uint64_t directory, size_t n)
    : source_(source), directory_(directory), memoryLimit_(zuGetMemoryLimit()), handles_(n) {}

SourceHandles::~SourceHandles() {
  for (size_t i = 0; i < handles_.size(); ++i) close(i);
}

bool SourceHandles::open(size_t i) {
  SourceHandle& handle = handles_[i];
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, noteWorkerError, &handle);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWorkerWarning, &handle);
  if (memoryLimit_) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit_));
  handle.tif = openTiffOn(source_, handle.cursor, options);
  TIFFOpenOptionsFree(options);
  if (!handle.tif || TIFFSetSubDirectory(handle.tif, directory_) != 1 || handle.failed) {
    close(i);
    return false;
  }
  handle.opened = true;
  return true;
}

void SourceHandles::close(size_t i) {
  SourceHandle& handle = handles_[i];
  if (handle.tif) TIFFClose(handle.tif);
  handle.tif = nullptr;
}

std::unique_ptr<WorkerHandles> SourceOpener::handles(size_t n) const {
  if (source_.fd < 0 && !source_.remote && !source_.memory) return nullptr;
  return std::make_unique<SourceHandles>(source_, directory_, n);
}
