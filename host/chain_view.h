// Reading one directory out of the describe entry's "chain" result, which
// holds every directory's value of a field in one array (slot 0) and, for
// the ragged fields, where each directory's elements begin (slot 1).
#pragma once

#include <cstddef>

#include "host/zu.h"

// A description of one directory (the describe entry without "chain") is
// read as a chain of one: its columns, and no starts.
struct ChainView {
  const zuArray* columns = nullptr;  // slot 0
  const zuArray* starts = nullptr;   // slot 1; null for one directory
};

// Directory k's value of one field: its class, its first element and how
// many it has (one for a scalar field); null data and no elements for a
// field the result does not have, or a k past the chain.
struct ChainValue {
  zuClassID classId = zuClassUnknown;
  const void* data = nullptr;
  size_t count = 0;
};

// One field of the result looked up once, so that a walk of a long chain
// reads each directory's value without finding the field by its name again.
struct ChainField {
  const zuArray* column = nullptr;  // null for a field the result does not have
  const zuArray* starts = nullptr;  // a ragged field's, of a chain
  size_t length = 0;                // the directories of the chain
  bool whole = false;               // one directory, described alone: column is its value
};

// The number of directories (the elements of "directories"; 1 without
// starts).
ZU_API size_t chainLength(const ChainView& chain);
// The field `name`, and `field` of element `element` of the struct field
// `name` (the region's rows and columns).
ZU_API ChainField chainField(const ChainView& chain, const char* name);
ZU_API ChainField chainStructField(const ChainView& chain, const char* name, size_t element,
                                   const char* field);
// Directory k's value of a field looked up before.
ZU_API ChainValue chainFieldValue(const ChainField& field, size_t k);
// Directory k's value of the field `name`.
ZU_API ChainValue chainValue(const ChainView& chain, size_t k, const char* name);
// Directory k's value of `field` of element `element` of the struct field
// `name` (the region's rows and columns).
ZU_API ChainValue chainStructValue(const ChainView& chain, size_t k, const char* name,
                                   size_t element, const char* field);
// A scalar value as a double (NaN when it has no element or is not numeric).
ZU_API double chainNumberOf(const ChainValue& value);
