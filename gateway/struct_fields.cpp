#include "gateway/struct_fields.h"

void setNumber(zuArray* s, size_t element, const char* name, double v) {
  zuSetField_730(s, element, name, zuCreateDoubleScalar(v));
}

void setLogical(zuArray* s, size_t element, const char* name, bool v) {
  const size_t one[2] = {1, 1};
  zuArray* a = zuCreateLogicalArray_730(2, one);
  zuGetLogicals(a)[0] = v;
  zuSetField_730(s, element, name, a);
}

void setText(zuArray* s, size_t element, const char* name, const char* text) {
  zuSetField_730(s, element, name, zuCreateString(text));
}
