#include "gateway/read_request.h"

#include <cmath>

#include "base/messages.h"
#include "base/request_values.h"
#include "parallel/worker_count.h"

namespace {

const zuArray* requestOf(int nrhs, const zuArray* prhs[]) {
  if (nrhs < 1 || !prhs || !zuIsStruct(prhs[0]) || zuIsEmpty(prhs[0])) {
    raiseError<kInvalidRequest>();
  }
  return prhs[0];
}

// "threads": absent or 1, the read runs on the calling thread alone; 0, on
// every online CPU; N, on at most N.
uint32_t requestedThreads(const zuArray* request) {
  const zuArray* field = zuGetField_730(request, 0, "threads");
  if (!field) return 1;
  const double v = isScalarValue(field) ? zuGetScalar(field) : -1;
  if (!(v >= 0) || v != std::floor(v)) raiseError<kInvalidThreads>();
  return v > kMaxThreads ? kMaxThreads : static_cast<uint32_t>(v);
}

// The characters of a char array, up to its first NUL.
std::string charsOf(const zuArray* field) {
  char* text = zuArrayToString(field);
  std::string chars(text);
  zuFree(text);
  return chars;
}

// "order": absent or "F", the result is column-major, as the host's own
// arrays; "C", row-major.
ResultOrder requestedOrder(const zuArray* request) {
  const zuArray* field = zuGetField_730(request, 0, "order");
  if (!field) return ResultOrder::columnMajor;
  const char letter =
      zuIsChar(field) && zuGetNumberOfElements(field) == 1 ? charsOf(field)[0] : '\0';
  if (letter == 'F') return ResultOrder::columnMajor;
  if (letter == 'C') return ResultOrder::rowMajor;
  raiseError<kInvalidOrder>();
}

// "damaged": absent or "error", a strip or tile that cannot be decoded fails
// the read; "zero", its samples read as zeros.
DamagedBlocks requestedDamaged(const zuArray* request) {
  const zuArray* field = zuGetField_730(request, 0, "damaged");
  if (!field) return DamagedBlocks::fail;
  const std::string value = zuIsChar(field) ? charsOf(field) : std::string();
  if (value == "error") return DamagedBlocks::fail;
  if (value == "zero") return DamagedBlocks::zero;
  raiseError<kInvalidDamaged>();
}

std::string filenameOf(const zuArray* request) {
  const zuArray* filename = zuGetField_730(request, 0, "filename");
  if (!zuIsChar(filename)) raiseError<kInvalidFilename>();
  std::string name = charsOf(filename);
  if (name.size() != zuGetNumberOfElements(filename)) raiseError<kInvalidFilename>();
  return name;
}

// "url" in place of "filename": a character array beginning http:// or
// https://, without a NUL. Empty when absent.
std::string urlOf(const zuArray* request) {
  const zuArray* url = zuGetField_730(request, 0, "url");
  if (!url) return std::string();
  if (zuGetField_730(request, 0, "filename")) raiseError<kUrlAndFilename>();
  if (!zuIsChar(url)) raiseError<kInvalidUrl>();
  std::string text = charsOf(url);
  const bool http = text.compare(0, 7, "http://") == 0 || text.compare(0, 8, "https://") == 0;
  if (!http || text.size() != zuGetNumberOfElements(url)) raiseError<kInvalidUrl>();
  return text;
}

// "bytes" in place of "filename" and "url": a uint8 array holding the file.
// The array stays the caller's for the call: its elements are read in place.
void bytesOf(ParsedRequest& r) {
  const zuArray* bytes = zuGetField_730(r.fields, 0, "bytes");
  r.bytes = nullptr;
  r.byteCount = 0;
  if (!bytes) return;
  if (zuGetField_730(r.fields, 0, "filename") || zuGetField_730(r.fields, 0, "url")) {
    raiseError<kBytesAndFilename>();
  }
  if (zuGetClassID(bytes) != zuClassUint8) raiseError<kInvalidBytes>();
  static const uint8_t kNoBytes = 0;  // an empty array may hold no data pointer
  const void* data = zuGetData(bytes);
  r.bytes = data ? static_cast<const uint8_t*>(data) : &kNoBytes;
  r.byteCount = zuGetNumberOfElements(bytes);
}

// A logical flag: true when present and not zero, else `absent`.
bool flagOf(const zuArray* request, const char* name, bool absent) {
  const zuArray* field = zuGetField_730(request, 0, name);
  if (!isScalarValue(field)) return absent;
  return zuGetScalar(field) != 0;
}

double regionValue(const zuArray* input, size_t element, const char* name) {
  const zuArray* field = zuGetField_730(input, element, name);
  if (!field) raiseError<kInvalidPixelRegion>();
  if (!isScalarValue(field)) {
    raiseError<kNonNumericRegionField>(name, element == 0 ? "rows" : "columns");
  }
  return zuGetScalar(field);
}

}  // namespace

ParsedRequest parseReadRequest(int nrhs, const zuArray* prhs[]) {
  ParsedRequest r{};
  r.fields = requestOf(nrhs, prhs);
  r.options.threads = requestedThreads(r.fields);
  r.options.order = requestedOrder(r.fields);
  r.options.damaged = requestedDamaged(r.fields);
  bytesOf(r);
  if (!r.bytes) r.url = urlOf(r.fields);
  if (!r.bytes && r.url.empty()) r.filename = filenameOf(r.fields);
  r.index = zuGetField_730(r.fields, 0, "index");
  r.offset = zuGetField_730(r.fields, 0, "offset");
  r.pixelRegion = zuGetField_730(r.fields, 0, "pixelregion");
  r.options.storedBits = flagOf(r.fields, "storedbits", false);
  // Counting walks the whole directory chain, so a host describing every
  // page of a long file in turn would walk it once per page; one that
  // already knows the count says "countdirectories" false and gets NaN.
  r.countDirectories = flagOf(r.fields, "countdirectories", true);
  r.chain = flagOf(r.fields, "chain", false);
  r.reportHalfFloats = flagOf(r.fields, "halffloats", false);
  return r;
}

RegionRequest regionRequestOf(const zuArray* input) {
  RegionRequest q{};
  if (!input || zuIsEmpty(input)) return q;
  q.given = true;
  q.start[0] = regionValue(input, 0, "start");
  q.start[1] = regionValue(input, 1, "start");
  q.incr[0] = regionValue(input, 0, "incr");
  q.incr[1] = regionValue(input, 1, "incr");
  q.stop[0] = regionValue(input, 0, "stop");
  q.stop[1] = regionValue(input, 1, "stop");
  return q;
}
