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

void openTiffFile(TiffFile& file, const char* path) {
  // "h": read only the header; the directory is loaded when it is selected.
  file.tif = TIFFOpen(path, "rh");
  if (!file.tif) {
    if (lastTiffError) raiseError<kFileOpenWithMessage>(lastTiffError);
    raiseError<kFileOpenNoMessage>();
  }
}
