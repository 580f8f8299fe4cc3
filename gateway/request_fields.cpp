/*
 * Checks the request and its file name before anything is opened.
 */
#include "gateway/request_fields.h"

#include <cstring>

#include "base/messages.h"

const zuArray* requestOf(int nrhs, const zuArray* prhs[]) {
  if (nrhs < 1 || !prhs || !zuIsStruct(prhs[0]) || zuIsEmpty(prhs[0])) {
    raiseError<kInvalidRequest>();
  }
  return prhs[0];
}

char* filenameOf(const zuArray* request) {
  const zuArray* filename = zuGetField_730(request, 0, "filename");
  if (!zuIsChar(filename)) raiseError<kInvalidFilename>();
  char* path = zuArrayToString(filename);
  // An embedded NUL makes strlen stop short: 7 characters with a NUL in sixth place give 5, and
  // are refused.
  if (std::strlen(path) != zuGetNumberOfElements(filename)) raiseError<kInvalidFilename>();
  return path;
}
