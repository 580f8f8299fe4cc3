#include "gateway/tiff_file.h"

#include <errno.h>

#include <cstring>

#include "base/host_interface.h"
#include "base/messages.h"
#include "gateway/tiff_diagnostics.h"

TiffFile::~TiffFile() {
  closeTiffFile(*this);
}

void closeTiffFile(TiffFile& file) {
  TIFF* tif = file.tif;
  file.tif = nullptr;
  if (tif) TIFFClose(tif);
  closeByteSource(file.source);
}

namespace {

// A file that cannot be opened is reported in libtiff's words, through its
// error handler, as its own opening reports it.
void reportOpenFailure(const char* path, int error) {
  const char* reason = error > 0 ? std::strerror(error) : nullptr;
  if (reason) {
    TIFFErrorExt(nullptr, "TIFFOpen", "%s: %s", path, reason);
  } else {
    TIFFErrorExt(nullptr, "TIFFOpen", "%s: Cannot open", path);
  }
}

// Under a memory limit no single libtiff allocation may pass it, so that a
// file that lies about its sizes cannot make libtiff take more than the call
// may. The process-wide handlers see this handle's messages.
TIFF* openCallingHandle(TiffFile& file, size_t memoryLimit) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options && memoryLimit) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit));
  TIFF* tif = openTiffOn(file.source, file.cursor, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

}  // namespace

void openTiffFile(TiffFile& file, const char* path) {
  const SourceOpening opening = openByteSource(file.source, path);
  if (opening == SourceOpening::notRegularFile) raiseError<kNotRegularFile>(path);
  if (opening == SourceOpening::failed) {
    reportOpenFailure(path, errno);
  } else {
    file.tif = openCallingHandle(file, zuGetMemoryLimit());
  }
  if (!file.tif) {
    closeByteSource(file.source);
    if (lastTiffError) raiseError<kFileOpenWithMessage>(lastTiffError);
    raiseError<kFileOpenNoMessage>();
  }
}

void openRemoteTiffFile(TiffFile& file, const std::string& url) {
  const FetchFailure opening = openRemoteByteSource(file.source, url);
  if (!opening.ok()) raiseFetchFailure(file.source.remote->fetcher, opening);
  file.tif = openCallingHandle(file, zuGetMemoryLimit());
  raiseRemoteFailure(file);
  if (!file.tif) {
    if (lastTiffError) raiseError<kFileOpenWithMessage>(lastTiffError);
    raiseError<kFileOpenNoMessage>();
  }
}

void openMemoryTiffFile(TiffFile& file, const uint8_t* bytes, uint64_t size) {
  openMemoryByteSource(file.source, bytes, size);
  file.tif = openCallingHandle(file, zuGetMemoryLimit());
  if (!file.tif) {
    closeByteSource(file.source);
    if (lastTiffError) raiseError<kFileOpenWithMessage>(lastTiffError);
    raiseError<kFileOpenNoMessage>();
  }
}

void raiseRemoteFailure(const TiffFile& file) {
  const RemoteBytes* remote = file.source.remote.get();
  if (remote && !remote->failure.ok()) raiseFetchFailure(remote->fetcher, remote->failure);
}
