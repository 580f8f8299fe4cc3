#include "gateway/select_directory.h"

#include "base/request_values.h"

namespace {

[[noreturn]] void fail(const char* id, const char* text) {
  vopErrMsgIdAndTxt(id, "%s", text);
}

// Classic TIFF offsets are 32 bits wide, so the low 32 bits are taken; a
// BigTIFF directory may lie beyond 4 GiB and gets the whole value.
uint64_t directoryOffsetOf(TIFF* tif, double value) {
  const int64_t whole = truncateToInt64(value);
  if (TIFFIsBigTIFF(tif) && whole >= (int64_t(1) << 32)) return static_cast<uint64_t>(whole);
  return lowUint32Of(value);
}

double directoryValue(const zuArray* field, const char* name) {
  if (!isScalarValue(field)) {
    vopErrMsgIdAndTxt("ZELVAN:ovlen:nonNumericField", "The \"%s\" field must be a numeric scalar.",
                      name);
  }
  return zuGetScalar(field);
}

}  // namespace

void selectDirectory(TiffFile& file, const zuArray* request) {
  const zuArray* index = zuGetField_730(request, 0, "index");
  const zuArray* offset = zuGetField_730(request, 0, "offset");
  if (offset) {
    const uint64_t dirOffset = directoryOffsetOf(file.tif, directoryValue(offset, "offset"));
    if (TIFFSetSubDirectory(file.tif, dirOffset) == 0) {
      fail("ZELVAN:ovlen:invalidOffset", "Invalid TIFF image offset specified.");
    }
    return;
  }
  if (!index) {
    fail("ZELVAN:ovlen:noImageSpecified",
         "Input struct must have either index field or offset field.");
  }
  const int32_t n = truncateToInt32(directoryValue(index, "index"));
  if (n == 0) {
    fail("ZELVAN:ovlen:dirIndicesOneBased",
         "The first image directory is chosen with index 1, not 0.");
  }
  if (n > 65536 || n < 0) {
    fail("ZELVAN:ovlen:indexNotInRange", "The directory index must be between 1 and 65536.");
  }
  if (TIFFSetDirectory(file.tif, static_cast<tdir_t>(n - 1)) == 0) {
    fail("ZELVAN:ovlen:invalidDirIndex", "Invalid TIFF image index specified.");
  }
}
