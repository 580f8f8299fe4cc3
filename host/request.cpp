/*
 * Turns a ReadRequest into the struct array a module takes as its input, with a field only for
 * what the request sets. buildRequest works in two passes under matching conditions: it first
 * collects the field names, because the struct is created with its list of fields, and then fills
 * in the values. A new option therefore needs a name, a line in the first pass and a value in the
 * second. The struct takes over the arrays set into it, and the ArrayPtr returned owns the whole.
 */
#include "host/request.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// The index follows the order of names in buildPixelRegion: 0 is start, 1 is incr, 2 is stop.
zuArray* axisField(const RegionAxis& axis, int which) {
  return zuCreateDoubleScalar(which == 0 ? axis.start : which == 1 ? axis.incr : axis.stop);
}

}  // namespace

ArrayPtr buildPixelRegion(const RegionAxis& rows, const RegionAxis& cols) {
  const char* names[] = {"start", "incr", "stop"};
  // Element 0 describes the rows and element 1 the columns.
  ArrayPtr region(zuCreateStructMatrix_730(1, 2, 3, names));
  for (int f = 0; f < 3; ++f) {
    zuSetField_730(region.get(), 0, names[f], axisField(rows, f));
    zuSetField_730(region.get(), 1, names[f], axisField(cols, f));
  }
  return region;
}

ArrayPtr buildRequest(const ReadRequest& request) {
  const char* names[] = {"filename",   "index", "offset", "pixelregion", "countdirectories",
                         "threads",    "chain", "order",  "storedbits",  "damaged",
                         "halffloats", "url",   "bytes"};
  int nfields = 0;
  // Sized for the case that all names are used; the entries are picked by their index in names, so
  // reordering that list changes which field is made.
  const char* used[std::size(names)] = {};
  const bool inMemory = request.bytes || request.bytesLentData;
  // An empty filename is left out only when a url or bytes give the source. With none of the three
  // set, the field is still made, holding an empty string.
  const bool named = (request.url.empty() && !inMemory) || !request.filename.empty();
  if (named) used[nfields++] = names[0];
  if (!request.url.empty()) used[nfields++] = names[11];
  if (inMemory) used[nfields++] = names[12];
  if (request.index) used[nfields++] = names[1];
  if (request.offset) used[nfields++] = names[2];
  if (request.rows || request.cols) used[nfields++] = names[3];
  // Works the other way round from the flags below: the field appears only when counting is turned
  // off, and then holds false.
  if (!request.countDirectories) used[nfields++] = names[4];
  if (request.threads) used[nfields++] = names[5];
  if (request.chain) used[nfields++] = names[6];
  if (request.order) used[nfields++] = names[7];
  if (request.storedBits) used[nfields++] = names[8];
  if (request.damaged) used[nfields++] = names[9];
  if (request.halfFloats) used[nfields++] = names[10];
  ArrayPtr s(zuCreateStructMatrix_730(1, 1, nfields, used));
  if (named) zuSetField_730(s.get(), 0, "filename", zuCreateString(request.filename.c_str()));
  if (!request.url.empty()) zuSetField_730(s.get(), 0, "url", zuCreateString(request.url.c_str()));
  // Lent data wins when both kinds of bytes are set. The other branch copies the request's bytes
  // into a 1-by-n uint8 array, skipping the copy for n = 0, where there may be no data pointer.
  if (request.bytesLentData) {
    zuSetField_730(s.get(), 0, "bytes",
                   zuCreateLentBytes(request.bytesLentData, request.bytesLent));
  } else if (request.bytes) {
    const size_t dims[2] = {1, request.bytes->size()};
    zuArray* bytes = zuCreateUninitNumericArray(2, dims, zuClassUint8, zuReal);
    if (!request.bytes->empty()) {
      std::memcpy(zuGetData(bytes), request.bytes->data(), request.bytes->size());
    }
    zuSetField_730(s.get(), 0, "bytes", bytes);
  }
  if (request.index) zuSetField_730(s.get(), 0, "index", zuCreateDoubleScalar(*request.index));
  if (request.offset) zuSetField_730(s.get(), 0, "offset", zuCreateDoubleScalar(*request.offset));
  if (request.rows || request.cols) {
    // Stands in for the axis the request leaves out, since the region always carries both: rows
    // alone are sent with columns from 0 in steps of 1 to infinity.
    const RegionAxis whole{0, 1, std::numeric_limits<double>::infinity()};
    ArrayPtr region = buildPixelRegion(request.rows.value_or(whole), request.cols.value_or(whole));
    // Gives up ownership to the struct; keeping it in region as well would destroy the array
    // twice.
    zuSetField_730(s.get(), 0, "pixelregion", region.release());
  }
  if (!request.countDirectories) {
    const size_t one[2] = {1, 1};
    zuArray* no = zuCreateLogicalArray_730(2, one);
    zuGetLogicals(no)[0] = false;
    zuSetField_730(s.get(), 0, "countdirectories", no);
  }
  if (request.threads) {
    zuSetField_730(s.get(), 0, "threads", zuCreateDoubleScalar(*request.threads));
  }
  // A flag that is false gets no field at all, the same test as in the first pass, so these fields
  // only ever hold true.
  for (const auto& [flag, name] :
       {std::pair{request.chain, "chain"}, std::pair{request.storedBits, "storedbits"},
        std::pair{request.halfFloats, "halffloats"}}) {
    if (!flag) continue;
    const size_t one[2] = {1, 1};
    zuArray* yes = zuCreateLogicalArray_730(2, one);
    zuGetLogicals(yes)[0] = true;
    zuSetField_730(s.get(), 0, name, yes);
  }
  if (request.order) zuSetField_730(s.get(), 0, "order", zuCreateString(request.order->c_str()));
  if (request.damaged) {
    zuSetField_730(s.get(), 0, "damaged", zuCreateString(request.damaged->c_str()));
  }
  return s;
}
