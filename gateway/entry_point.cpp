// The module's one entry point: a request struct in, the image, its colormap
// and its photometric interpretation out.
#include "describe/read_image.h"
#include "gateway/aux_results.h"
#include "gateway/select_directory.h"
#include "gateway/tiff_diagnostics.h"

namespace {

const zuArray* requestOf(int nrhs, const zuArray* prhs[]) {
  if (nrhs < 1 || !prhs || !zuIsStruct(prhs[0]) || zuIsEmpty(prhs[0])) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:invalidRequest",
                      "The request must be a struct with a \"filename\" field and an \"index\" "
                      "or \"offset\" field.");
  }
  return prhs[0];
}

void setResult(int nlhs, zuArray* plhs[], int slot, zuArray* value) {
  // A slot the host did not provide is never written; the host reclaims
  // the array at the end of the call.
  if (slot < nlhs && plhs) plhs[slot] = value;
}

}  // namespace

extern "C" OVLEN_EXPORT void vopFunction(int nlhs, zuArray* plhs[], int nrhs,
                                         const zuArray* prhs[]) {
  const zuArray* request = requestOf(nrhs, prhs);
  TiffDiagnosticsScope diagnostics;

  const zuArray* filename = zuGetField_730(request, 0, "filename");
  if (!zuIsChar(filename)) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:invalidFilename",
                      "The \"filename\" field must be a character array naming the TIFF file.");
  }
  TiffFile file;
  openTiffFile(file, filename);
  selectDirectory(file, request);
  ImageInfo* info = readImageInfo(file);

  zuArray* image = readImage(*info, zuGetField_730(request, 0, "pixelregion"));
  zuArray* colormap = buildColormapResult(file.tif, *info);
  zuArray* photo = buildInfoResult(file.tif, *info);
  setResult(nlhs, plhs, 0, image);
  setResult(nlhs, plhs, 1, colormap);
  setResult(nlhs, plhs, 2, photo);

  zuFree(info);
  closeTiffFile(file);
}
