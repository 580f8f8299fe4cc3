/*
 * Writes one scalar or text into a struct field. Each setter asks reusableField for storage of the
 * right class and count, and creates and attaches a new array only when it gets null.
 */
#include "gateway/struct_fields.h"

#include <cstring>

void* reusableField(zuArray* s, size_t element, const char* name, zuClassID classId, size_t count) {
  zuArray* a = zuGetField_730(s, element, name);
  if (!a || zuGetClassID(a) != classId || zuGetNumberOfElements(a) != count) return nullptr;
  // An empty array has no element to point at, so the array itself serves as the non-null answer;
  // the caller must then write nothing.
  return count ? zuGetData(a) : a;
}

void setNumber(zuArray* s, size_t element, const char* name, double v) {
  if (void* data = reusableField(s, element, name, zuClassDouble, 1)) {
    *static_cast<double*>(data) = v;
    return;
  }
  zuSetField_730(s, element, name, zuCreateDoubleScalar(v));
}

void setLogical(zuArray* s, size_t element, const char* name, bool v) {
  if (void* data = reusableField(s, element, name, zuClassLogical, 1)) {
    *static_cast<zuLogical*>(data) = v;
    return;
  }
  const size_t one[2] = {1, 1};
  zuArray* a = zuCreateLogicalArray_730(2, one);
  zuGetLogicals(a)[0] = v;
  zuSetField_730(s, element, name, a);
}

void setText(zuArray* s, size_t element, const char* name, const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  // A null text counts as length 0.
  if (void* data = reusableField(s, element, name, zuClassChar, n)) {
    if (n) std::memcpy(data, text, n);
    return;
  }
  zuSetField_730(s, element, name, zuCreateString(text));
}
