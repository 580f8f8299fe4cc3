/*
 * Copies one directory's metadata into one element of a struct array; rows of numbers go into the
 * field's present storage where that can be reused, else into a new array.
 */
#include "gateway/metadata_fields.h"

#include "gateway/struct_fields.h"

namespace {

// Doubles hold offsets exactly up to 2^53 bytes, past any file there is.
template <typename T>
void setRow(zuArray* s, size_t element, const char* name, const T* values, size_t count) {
  // Null here means a new row must be made. With count 0 the loop below never reads values.
  void* reused = reusableField(s, element, name, zuClassDouble, count);
  zuArray* row = reused ? nullptr : zuCreateDoubleMatrix_730(1, count, zuReal);
  auto* out = static_cast<double*>(row ? zuGetData(row) : reused);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(values[i]);
  // Reused storage already belongs to the field, so only a new row is attached.
  if (row) zuSetField_730(s, element, name, row);
}

}  // namespace

// The names set here match kMetadataFields one for one; change both together.
void setMetadataFields(zuArray* s, size_t element, const DirectoryMetadata& m) {
  setNumber(s, element, "offset", static_cast<double>(m.offset));
  setRow(s, element, "subifdOffsets", m.subIfdOffsets, m.subIfdCount);
  setNumber(s, element, "subfileType", m.subfileType);
  setNumber(s, element, "orientation", m.orientation);
  setText(s, element, "description", m.description);
  setText(s, element, "software", m.software);
  setText(s, element, "dateTime", m.dateTime);
  setNumber(s, element, "xResolution", m.xResolution);
  setNumber(s, element, "yResolution", m.yResolution);
  setNumber(s, element, "resolutionUnit", m.resolutionUnit);
  setRow(s, element, "extraSamples", m.extraSamples, m.extraSampleCount);
}
