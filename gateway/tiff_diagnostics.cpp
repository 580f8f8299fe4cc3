#include "gateway/tiff_diagnostics.h"

#include <tiffio.h>

#include "base/host_interface.h"

void ignoreTiffWarning(const char*, const char*, va_list) {}

TiffDiagnosticsScope::TiffDiagnosticsScope() {
  armTiffErrorCapture(static_cast<char*>(zuMalloc(kTiffErrorBufferSize)),
                      static_cast<char*>(zuMalloc(kTiffErrorBufferSize)));
  // Two calls on two threads may install these at once: libtiff stores each
  // handler as one pointer, both calls store the same two, and the handlers
  // keep their state per thread, so whichever store lands last changes
  // nothing for the other call.
  TIFFSetErrorHandler(captureTiffError);
  TIFFSetWarningHandler(ignoreTiffWarning);
}

TiffDiagnosticsScope::~TiffDiagnosticsScope() {
  // The buffers are call memory: the host reclaims them when the call ends.
  disarmTiffErrorCapture();
}
