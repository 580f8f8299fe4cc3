/*
 * Builds the two parts of a .npy file from a host array: a header text made here and a view of the
 * array's own element bytes. npyContent and npyImageContent settle the shape and the order flag,
 * contentOf picks the dtype, and headerOf lays out the header. The elements are neither converted
 * nor reordered, so the dtype and the flag must describe them exactly as they lie in memory.
 */
#include "cli/npy_writer.h"

#include "cli/half_float.h"
#include "cli/image_shape.h"

namespace cli {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Goes in front of the multi-byte dtypes. Where the compiler does not define __BYTE_ORDER__,
// little-endian is assumed.
#define OVLEN_NPY_ORDER ">"
#else
#define OVLEN_NPY_ORDER "<"
#endif

constexpr size_t kAlignment = 64;  // what numpy itself pads to
constexpr char kMagic[] = "\x93NUMPY";

}  // namespace

const char* npyDescr(zuClassID classId) {
  switch (classId) {
    case zuClassLogical:
      return "|b1";
    case zuClassInt8:
      return "|i1";
    case zuClassUint8:
      return "|u1";
    case zuClassInt16:
      return OVLEN_NPY_ORDER "i2";
    case zuClassUint16:
      return OVLEN_NPY_ORDER "u2";
    case zuClassInt32:
      return OVLEN_NPY_ORDER "i4";
    case zuClassUint32:
      return OVLEN_NPY_ORDER "u4";
    case zuClassInt64:
      return OVLEN_NPY_ORDER "i8";
    case zuClassUint64:
      return OVLEN_NPY_ORDER "u8";
    case zuClassSingle:
      return OVLEN_NPY_ORDER "f4";
    case zuClassDouble:
      return OVLEN_NPY_ORDER "f8";
    default:
      return nullptr;
  }
}

namespace {

bool headerOf(const char* descr, const std::vector<size_t>& dims, bool fortranOrder,
              std::string* header, std::string* error) {
  std::string dict = std::string("{'descr': '") + descr +
                     "', 'fortran_order': " + (fortranOrder ? "True" : "False") + ", 'shape': (";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) dict += ", ";
    dict += std::to_string(dims[i]);
  }
  // The shape is a Python tuple, and a tuple of one needs its comma: (5,).
  if (dims.size() == 1) dict += ",";
  dict += "), }";

  // sizeof counts the terminating null of kMagic, hence the - 1; the prefix is 6 + 2 + 2 = 10
  // bytes.
  const size_t prefix = sizeof kMagic - 1 + 2 + 2;  // magic, version, header length
  size_t total = prefix + dict.size() + 1;          // the dictionary and its line feed
  // Rounds up to whole blocks. For "|u1" and dimensions 3, 4 in column-major order the dictionary
  // has 58 characters: 10 + 58 + 1 = 69 becomes 128, so headerLength is 118 and 59 blanks are
  // added.
  total = (total + kAlignment - 1) / kAlignment * kAlignment;
  const size_t headerLength = total - prefix;
  // The length field has two bytes.
  if (headerLength > 0xffff) {
    *error = "the .npy header would be too long for format 1.0";
    return false;
  }
  dict.append(headerLength - dict.size() - 1, ' ');
  dict += '\n';

  std::string h(kMagic, sizeof kMagic - 1);
  h += '\x01';
  // Appended as a char, since a string literal would end at the null and add nothing.
  h += '\x00';
  // The length goes low byte first whatever the machine's order: 118 is written as 0x76, 0x00.
  h += static_cast<char>(headerLength & 0xff);
  h += static_cast<char>(headerLength >> 8);
  h += dict;
  *header = std::move(h);
  return true;
}

}  // namespace

bool npyHeader(zuClassID classId, const std::vector<size_t>& dims, bool fortranOrder,
               std::string* header, std::string* error) {
  const char* descr = npyDescr(classId);
  if (!descr) {
    *error = std::string("arrays of class ") + zuClassName(classId) + " have no .npy type";
    return false;
  }
  return headerOf(descr, dims, fortranOrder, header, error);
}

namespace {

// Half floats keep their bytes and take the dtype of their kind.
bool contentOf(const zuArray* array, bool halfFloats, const std::vector<size_t>& dims,
               bool fortranOrder, NpyContent* content, std::string* error) {
  // Tested before the class, because npyDescr has no "f2" to offer.
  if (holdsHalfFloats(array, halfFloats)) {
    if (!headerOf(OVLEN_NPY_ORDER "f2", dims, fortranOrder, &content->header, error)) return false;
  } else if (!npyHeader(zuGetClassID(array), dims, fortranOrder, &content->header, error)) {
    return false;
  }
  const size_t bytes = zuGetNumberOfElements(array) * zuGetElementSize(array);
  const char* data = static_cast<const char*>(zuGetData(array));
  // An array without elements gives an empty view, whatever its data pointer is.
  content->data = bytes ? std::string_view(data, bytes) : std::string_view();
  return true;
}

}  // namespace

bool npyContent(const zuArray* array, NpyContent* content, std::string* error) {
  if (!array) {
    *error = "there is no array to write";
    return false;
  }
  const size_t ndim = zuGetNumberOfDimensions_730(array);
  const std::vector<size_t> dims(array->get_dimensions(), array->get_dimensions() + ndim);
  return contentOf(array, false, dims, true, content, error);
}

bool npyImageContent(const ImageResult& image, NpyContent* content, std::string* error) {
  // Passes the null on for npyContent's error text, before the array is used below.
  if (!image.array) return npyContent(image.array, content, error);
  std::vector<size_t> dims;
  if (image.rowMajor) {
    const ImageShape s = imageShapeOf(image.array, true);
    dims = {s.rows, s.cols};
    // A single plane is left out, so a gray image becomes a two-dimensional array.
    if (s.planes != 1) dims.push_back(s.planes);
  } else {
    const size_t ndim = zuGetNumberOfDimensions_730(image.array);
    dims.assign(image.array->get_dimensions(), image.array->get_dimensions() + ndim);
  }
  return contentOf(image.array, image.halfFloats, dims, !image.rowMajor, content, error);
}

}  // namespace cli
