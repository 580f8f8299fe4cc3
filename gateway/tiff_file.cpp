#include "gateway/tiff_file.h"

#include "base/host_interface.h"
#include "gateway/tiff_diagnostics.h"

TiffFile::~TiffFile() {
  closeTiffFile(*this);
}

void closeTiffFile(TiffFile& file) {
  TIFF* tif = file.tif;
  file.tif = nullptr;
  if (tif) TIFFClose(tif);
}

void openTiffFile(TiffFile& file, const zuArray* filename) {
  char* path = zuArrayToString(filename);
  if (!path) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:invalidFilename",
                      "The \"filename\" field must be a character array naming the TIFF file.");
  }
  // "h": read only the header; the directory is loaded when it is selected.
  file.tif = TIFFOpen(path, "rh");
  if (!file.tif) {
    if (lastTiffError) {
      vopErrMsgIdAndTxt("ZELVAN:ovlen:fileOpenWithMessage", "%s", lastTiffError);
    }
    vopErrMsgIdAndTxt("ZELVAN:ovlen:fileOpenNoMessage", "Could not open file.");
  }
  zuFree(path);
}
