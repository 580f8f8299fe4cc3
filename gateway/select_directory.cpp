/*
 * Makes the requested directory libtiff's current one, by file offset if the request gives one,
 * else by one-based index, and raises an error when the value or libtiff refuses it.
 */
#include "gateway/select_directory.h"

#include "base/messages.h"
#include "base/request_values.h"
#include "gateway/tiff_diagnostics.h"

namespace {

// Classic TIFF offsets are 32 bits wide, so the low 32 bits are taken; a
// BigTIFF directory may lie beyond 4 GiB and gets the whole value.
uint64_t directoryOffsetOf(TIFF* tif, double value) {
  const int64_t whole = truncateToInt64(value);
  // A negative value fails this test too, so even in a BigTIFF it takes the low 32 bits.
  if (TIFFIsBigTIFF(tif) && whole >= (int64_t(1) << 32)) return static_cast<uint64_t>(whole);
  return lowUint32Of(value);
}

double directoryValue(const zuArray* field, const char* name) {
  if (!isScalarValue(field)) raiseError<kNonNumericDirectoryField>(name);
  return zuGetScalar(field);
}

}  // namespace

void selectDirectory(TiffFile& file, const ParsedRequest& request) {
  const zuArray* index = request.index;
  const zuArray* offset = request.offset;
  // An offset wins over an index: when both are given, the index is not even checked.
  if (offset) {
    const uint64_t dirOffset = directoryOffsetOf(file.tif, directoryValue(offset, "offset"));
    // Marked just before the call, so that the reason reported below comes from this call.
    markTiffErrors();
    if (TIFFSetSubDirectory(file.tif, dirOffset) == 0) {
      if (const char* reason = firstTiffErrorSinceMark()) {
        raiseError<kInvalidOffsetWithReason>(reason);
      }
      raiseError<kInvalidOffset>();
    }
    return;
  }
  if (!index) raiseError<kNoImageSpecified>();
  const int32_t n = truncateToInt32(directoryValue(index, "index"));
  if (n == 0) raiseError<kDirIndicesOneBased>();
  if (n > 65536 || n < 0) raiseError<kIndexNotInRange>();
  markTiffErrors();
  // Here n is 1 to 65536, so n - 1 is 0 to 65535 and fits even a 16-bit tdir_t.
  if (TIFFSetDirectory(file.tif, static_cast<tdir_t>(n - 1)) == 0) {
    if (const char* reason = firstTiffErrorSinceMark()) {
      raiseError<kInvalidDirIndexWithReason>(reason);
    }
    raiseError<kInvalidDirIndex>();
  }
}
