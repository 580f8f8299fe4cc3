/*
 * Finds a directory's value inside the describe result without copying: a field is looked up by
 * name into a ChainField, then chainFieldValue picks directory k's part of its column. The part is
 * the whole column for a directory described alone, one element for a field without starts, and a
 * range of elements for a ragged one. The pointers returned lead into the result's arrays, so they
 * are good only while those live.
 */
#include "host/chain_view.h"

#include <cstdint>
#include <limits>

namespace {

ChainValue scalarAt(const zuArray* row, size_t k) {
  if (!row || k >= zuGetNumberOfElements(row)) return {};
  const size_t size = zuGetElementSize(row);
  return {zuGetClassID(row), static_cast<const unsigned char*>(zuGetData(row)) + k * size, 1};
}

template <typename T>
double valueAs(const void* data) {
  return static_cast<double>(*static_cast<const T*>(data));
}

ChainValue wholeOf(const zuArray* a) {
  return {zuGetClassID(a), zuGetData(a), zuGetNumberOfElements(a)};
}

}  // namespace

size_t chainLength(const ChainView& chain) {
  // Zero without columns makes chainFieldValue return an empty value for any k.
  if (!chain.starts) return chain.columns ? 1 : 0;
  return zuGetNumberOfElements(zuGetField_730(chain.columns, 0, "directories"));
}

ChainField chainField(const ChainView& chain, const char* name) {
  ChainField f;
  f.column = zuGetField_730(chain.columns, 0, name);
  f.starts = chain.starts ? zuGetField_730(chain.starts, 0, name) : nullptr;
  f.length = chainLength(chain);
  f.whole = !chain.starts;
  return f;
}

// Leaves starts null, so in a chain the field is read as one element per directory.
ChainField chainStructField(const ChainView& chain, const char* name, size_t element,
                            const char* field) {
  const zuArray* s = zuGetField_730(chain.columns, 0, name);
  ChainField f;
  f.column = zuIsStruct(s) ? zuGetField_730(s, element, field) : nullptr;
  f.length = chainLength(chain);
  f.whole = !chain.starts;
  return f;
}

ChainValue chainFieldValue(const ChainField& field, size_t k) {
  const zuArray* column = field.column;
  if (!column || k >= field.length) return {};
  if (field.whole) return wholeOf(column);
  if (!field.starts) return scalarAt(column, k);
  const zuArray* starts = field.starts;
  // Directory k ends where k + 1 begins, so starts needs one entry more than there are
  // directories. Starts of 0, 2, 2, 5 give directory 0 elements 0 and 1, directory 1 none, and
  // directory 2 elements 2 to 4.
  if (k + 1 >= zuGetNumberOfElements(starts)) return {};
  const auto* at = static_cast<const double*>(zuGetData(starts));
  const size_t first = static_cast<size_t>(at[k]);
  const size_t end = static_cast<size_t>(at[k + 1]);
  // Starts that run backwards would wrap the unsigned count, and an end past the column would lead
  // readers out of its data; both give an empty value instead.
  if (end < first || end > zuGetNumberOfElements(column)) return {};
  const auto* data = static_cast<const unsigned char*>(zuGetData(column));
  return {zuGetClassID(column), data ? data + first * zuGetElementSize(column) : nullptr,
          end - first};
}

ChainValue chainValue(const ChainView& chain, size_t k, const char* name) {
  return chainFieldValue(chainField(chain, name), k);
}

ChainValue chainStructValue(const ChainView& chain, size_t k, const char* name, size_t element,
                            const char* field) {
  return chainFieldValue(chainStructField(chain, name, element, field), k);
}

// Reads the first element only, whatever the count. 64-bit integers beyond 2^53 may be rounded:
// 2^53 + 1 comes back as 2^53.
double chainNumberOf(const ChainValue& value) {
  if (!value.data || value.count == 0) return std::numeric_limits<double>::quiet_NaN();
  switch (value.classId) {
    case zuClassLogical:
      return *static_cast<const bool*>(value.data) ? 1.0 : 0.0;
    case zuClassDouble:
      return valueAs<double>(value.data);
    case zuClassSingle:
      return valueAs<float>(value.data);
    case zuClassInt8:
      return valueAs<int8_t>(value.data);
    case zuClassUint8:
      return valueAs<uint8_t>(value.data);
    case zuClassInt16:
      return valueAs<int16_t>(value.data);
    case zuClassUint16:
      return valueAs<uint16_t>(value.data);
    case zuClassInt32:
      return valueAs<int32_t>(value.data);
    case zuClassUint32:
      return valueAs<uint32_t>(value.data);
    case zuClassInt64:
      return valueAs<int64_t>(value.data);
    case zuClassUint64:
      return valueAs<uint64_t>(value.data);
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}
