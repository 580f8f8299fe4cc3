#include "gateway/tiff_file.h"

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
}

namespace {

// "h": read only the header; the directory is loaded when it is selected.
// Under a memory limit no single libtiff allocation may pass it, so that a
// file that lies about its sizes cannot make libtiff take more than the call
// may. The process-wide handlers see this handle's messages.
TIFF* openReadOnly(const char* path, size_t memoryLimit) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options && memoryLimit) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(memoryLimit));
  TIFF* tif = TIFFOpenExt(path, "rh", options);
  TIFFOpenOptionsFree(options);
  return tif;
}

}  // namespace

void openTiffFile(TiffFile& file, const char* path) {
  file.path = path;
  file.tif = openReadOnly(path, zuGetMemoryLimit());
  if (!file.tif) {
    if (lastTiffError) raiseError<kFileOpenWithMessage>(lastTiffError);
    raiseError<kFileOpenNoMessage>();
  }
}
