// What `ovlen --list` prints of a directory: one line of text, or one JSON
// object whose keys are the names of Python's ovlen.info attributes.
#pragma once

#include <string>

#include "cli/listed_directory.h"

namespace cli {

// "Directory 1 at offset 8: 151 rows x 157 columns, 3 samples of 8 bits
// (uint), ..., orientation 1, description "..."" and a line feed, indented two
// spaces per level of depth; then the lines of its SubIFDs, one level deeper,
// labelled "SubIFD 1", "SubIFD 2", ... A resolution level of another
// directory says so first: "Directory 2 at offset 666: level 1 of directory
// 1, ...".
std::string listingText(const ListedDirectory& directory, const std::string& label, int depth);

// One JSON object on one line, without a line feed: every attribute of
// Python's ovlen.info but the colormap and the count of directories, for a
// resolution level "level" (1 the largest) and "level_of" (the offset of
// its image), and "subifds", the SubIFDs' objects (a SubIFD the module refuses as
// {"offset": ..., "error": {"id": ..., "message": ...}}).
std::string listingJson(const ListedDirectory& directory);

// The first line of a text, at most `width` bytes of it cut at a character
// boundary; "..." marks what was left out.
std::string firstLineOf(const std::string& text, size_t width = 60);

}  // namespace cli
