/*
 * Turns the description structs of successive directories into one host array per field.
 * appendDescription lays out a tree of columns from the first struct it gets, then copies the
 * values of that one and each later one into byte buffers, recursing into struct fields.
 * columnsResult rebuilds the tree as host arrays and empties the value buffers on the way.
 * startsResult reads only the offset buffers, which columnsResult leaves alone, so it can run
 * after it.
 */
#include "gateway/chain_columns.h"

#include <cstring>
#include <string>

namespace {

// The fields whose value is a row of numbers or a matrix whatever its
// length: a row of one number is still a row. Texts are ragged by class.
const char* const kRaggedNumericFields[] = {"subifdOffsets", "extraSamples", "colormap"};

bool isRaggedNumeric(const std::string& name) {
  for (const char* ragged : kRaggedNumericFields) {
    if (name == ragged) return true;
  }
  return false;
}

// Takes the layout from the first directory's value and stores none of its elements. A struct of 2
// elements with 3 fields gives 6 child columns, the 3 of element 0 first; appendValue and arrayOf
// rely on that order. A null value leaves a plain double column.
ChainColumn columnFor(const std::string& name, const zuArray* first) {
  ChainColumn column;
  column.name = name;
  if (!first) return column;
  column.classId = zuGetClassID(first);
  column.ragged = zuIsChar(first) || isRaggedNumeric(name);
  if (column.ragged) column.starts.append(&column.end, sizeof column.end);
  if (zuIsStruct(first)) {
    column.structElements = zuGetNumberOfElements(first);
    for (size_t e = 0; e < column.structElements; ++e) {
      for (int f = 0; f < zuGetNumberOfFields(first); ++f) {
        const char* field = zuGetFieldNameByNumber(first, f);
        column.fields.push_back(columnFor(field, zuGetField_730(first, e, field)));
      }
    }
  }
  return column;
}

void appendValue(ChainColumn& column, const zuArray* value) {
  if (!column.fields.empty()) {
    const size_t perElement = column.fields.size() / column.structElements;
    for (size_t k = 0; k < column.fields.size(); ++k) {
      ChainColumn& field = column.fields[k];
      // Dividing the index finds the element: with 3 fields per element, k = 4 is field 1 of
      // element 1.
      appendValue(field, zuGetField_730(value, k / perElement, field.name.c_str()));
    }
    return;
  }
  const size_t elementSize = zuElementSizeOfClass(column.classId);
  if (column.ragged) {
    // An empty value may be of another class (an absent colormap is an
    // empty double matrix); every value with elements is of the column's.
    const size_t count = zuGetNumberOfElements(value);
    if (count != 0) {
      // The class may change only while no bytes are held; later, elements of two sizes could mix
      // in one row.
      if (column.bytes.size() == 0) column.classId = zuGetClassID(value);
      column.bytes.append(zuGetData(value), count * zuElementSizeOfClass(column.classId));
    }
    // An empty value adds an offset too, so that each directory has its entry: after the leading 0
    // from columnFor, counts of 3, 0 and 2 give starts of 0, 3, 3, 5.
    column.end += static_cast<double>(count);
    column.starts.append(&column.end, sizeof column.end);
    return;
  }
  // A scalar field not yet set (the count of directories) holds zero.
  if (!value || zuIsEmpty(value)) {
    // Every byte of a double zero is zero, so its first elementSize bytes are a zero in the
    // narrower classes as well.
    const double zero = 0;
    column.bytes.append(&zero, elementSize);
    return;
  }
  column.bytes.append(zuGetData(value), elementSize);
}

// A 1 × count array of the column's class holding its bytes; the bytes are
// released.
zuArray* rowArrayOf(ChainColumn& column) {
  const size_t elementSize = zuElementSizeOfClass(column.classId);
  const size_t count = elementSize ? column.bytes.size() / elementSize : 0;
  zuArray* row = nullptr;
  if (column.classId == zuClassChar) {
    std::string text(column.bytes.size(), '\0');
    column.bytes.copyTo(text.data());
    row = zuCreateString(text.c_str());
  } else {
    const size_t dims[2] = {1, count};
    row = zuCreateUninitNumericArray(2, dims, column.classId, zuReal);
    if (count) column.bytes.copyTo(zuGetData(row));
  }
  // Until here the values exist twice, in the blocks and in the row; releasing them now limits
  // that to one column at a time.
  column.bytes.clear();
  return row;
}

zuArray* structOf(const std::vector<ChainColumn>& columns, size_t elements) {
  const size_t perElement = elements ? columns.size() / elements : 0;
  std::vector<const char*> names;
  // Names repeat from element to element, so the first element's columns supply them all.
  for (size_t f = 0; f < perElement; ++f) names.push_back(columns[f].name.c_str());
  return zuCreateStructMatrix_730(1, elements, static_cast<int>(names.size()), names.data());
}

zuArray* arrayOf(ChainColumn& column) {
  if (column.fields.empty()) return rowArrayOf(column);
  zuArray* s = structOf(column.fields, column.structElements);
  const size_t perElement = column.fields.size() / column.structElements;
  for (size_t k = 0; k < column.fields.size(); ++k) {
    ChainColumn& field = column.fields[k];
    zuSetField_730(s, k / perElement, field.name.c_str(), arrayOf(field));
  }
  return s;
}

}  // namespace

void appendDescription(ChainColumns& chain, const zuArray* description) {
  if (chain.columns.empty()) {
    for (int f = 0; f < zuGetNumberOfFields(description); ++f) {
      const char* name = zuGetFieldNameByNumber(description, f);
      chain.columns.push_back(columnFor(name, zuGetField_730(description, 0, name)));
    }
  }
  // The first description passes through here too, since columnFor took only its layout.
  for (ChainColumn& column : chain.columns) {
    appendValue(column, zuGetField_730(description, 0, column.name.c_str()));
  }
  ++chain.directories;
}

zuArray* columnsResult(ChainColumns& chain) {
  zuArray* s = structOf(chain.columns, 1);
  for (ChainColumn& column : chain.columns) {
    zuSetField_730(s, 0, column.name.c_str(), arrayOf(column));
  }
  return s;
}

zuArray* startsResult(const ChainColumns& chain) {
  std::vector<const char*> names;
  for (const ChainColumn& column : chain.columns) {
    if (column.ragged) names.push_back(column.name.c_str());
  }
  zuArray* s = zuCreateStructMatrix_730(1, 1, static_cast<int>(names.size()), names.data());
  for (const ChainColumn& column : chain.columns) {
    if (!column.ragged) continue;
    // The offsets were gathered as doubles, so their bytes go into the matrix unconverted, one
    // more than there are directories.
    zuArray* row = zuCreateDoubleMatrix_730(1, column.starts.size() / sizeof(double), zuReal);
    column.starts.copyTo(zuGetData(row));
    zuSetField_730(s, 0, column.name.c_str(), row);
  }
  return s;
}
