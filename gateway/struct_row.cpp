#include "gateway/struct_row.h"

zuArray* structRowOf(const std::vector<zuArray*>& elements) {
  const int count = zuGetNumberOfFields(elements[0]);
  std::vector<const char*> names;
  for (int n = 0; n < count; ++n) names.push_back(zuGetFieldNameByNumber(elements[0], n));
  zuArray* row = zuCreateStructMatrix_730(1, elements.size(), count, names.data());
  for (size_t e = 0; e < elements.size(); ++e) {
    for (const char* name : names) {
      zuSetField_730(row, e, name, zuGetField_730(elements[e], 0, name));
      // Cleared, so that destroying the 1 × 1 struct leaves the value to the row.
      zuSetField_730(elements[e], 0, name, nullptr);
    }
  }
  // Only now: the names are elements[0]'s.
  for (zuArray* element : elements) zuDestroyArray(element);
  return row;
}
