#include "gateway/request_fields.h"

const zuArray* requestOf(int nrhs, const zuArray* prhs[]) {
  if (nrhs < 1 || !prhs || !zuIsStruct(prhs[0]) || zuIsEmpty(prhs[0])) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:invalidRequest",
                      "The request must be a struct with a \"filename\" field and an \"index\" "
                      "or \"offset\" field.");
  }
  return prhs[0];
}

const zuArray* filenameOf(const zuArray* request) {
  const zuArray* filename = zuGetField_730(request, 0, "filename");
  if (!zuIsChar(filename)) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:invalidFilename",
                      "The \"filename\" field must be a character array naming the TIFF file.");
  }
  return filename;
}
