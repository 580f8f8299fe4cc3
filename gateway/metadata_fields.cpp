#include "gateway/metadata_fields.h"

#include "gateway/struct_fields.h"

namespace {

// Doubles hold offsets exactly up to 2^53 bytes, past any file there is.
template <typename T>
zuArray* rowOf(const T* values, size_t count) {
  zuArray* row = zuCreateDoubleMatrix_730(1, count, zuReal);
  auto* out = static_cast<double*>(zuGetData(row));
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(values[i]);
  return row;
}

}  // namespace

void setMetadataFields(zuArray* s, size_t element, const DirectoryMetadata& m) {
  setNumber(s, element, "offset", static_cast<double>(m.offset));
  zuSetField_730(s, element, "subifdOffsets", rowOf(m.subIfdOffsets, m.subIfdCount));
  setNumber(s, element, "orientation", m.orientation);
  setText(s, element, "description", m.description);
  setText(s, element, "software", m.software);
  setText(s, element, "dateTime", m.dateTime);
  setNumber(s, element, "xResolution", m.xResolution);
  setNumber(s, element, "yResolution", m.yResolution);
  setNumber(s, element, "resolutionUnit", m.resolutionUnit);
  zuSetField_730(s, element, "extraSamples", rowOf(m.extraSamples, m.extraSampleCount));
}
