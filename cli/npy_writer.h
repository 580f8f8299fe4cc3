// NumPy .npy files (format 1.0) of host arrays. A host array is column-major,
// so its element bytes are written as they lie, under fortran_order: True;
// a row-major image result (its dimensions reversed) under fortran_order:
// False, with the image's shape (rows, cols[, planes]).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/image_result.h"
#include "host/zu.h"

namespace cli {

// The dtype string of a class ("|u1", "<f8", ... in the machine's byte
// order), or null for a class that has none here (char, struct, ...).
const char* npyDescr(zuClassID classId);

// The full header: magic, version 1.0, length, and the dictionary padded
// with blanks and a line feed to a multiple of 64 bytes. False (and *error)
// for a class without a dtype.
bool npyHeader(zuClassID classId, const std::vector<size_t>& dims, bool fortranOrder,
               std::string* header, std::string* error);

// What a .npy file of the array holds: the header, then the element bytes
// (a view of the array's storage, valid while the array lives).
struct NpyContent {
  std::string header;
  std::string_view data;
};
bool npyContent(const zuArray* array, NpyContent* content, std::string* error);
// The image's: "<f2" for half floats (their bits are the elements' bytes).
bool npyImageContent(const ImageResult& image, NpyContent* content, std::string* error);

}  // namespace cli
