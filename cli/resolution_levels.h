// Which directories of a listing are resolution levels of which, by the rule
// Python's ovlen.levels follows: a directory is a level of an image when its
// NewSubfileType says it is a reduced-resolution image and not a mask, its
// samples are the image's (planes and dtype) and it is smaller than the
// level before it. An image's levels are its SubIFDs that are levels of it,
// largest first, when it has any; else the reduced-resolution pages that
// follow it on the main chain, up to the first full-resolution page.
#pragma once

#include <string>

#include "cli/listed_directory.h"

namespace cli {

// Marks the SubIFDs of `image` (named `name`: "directory 2") that are its
// levels. Returns whether there is one.
bool markSubIfdLevels(ListedDirectory& image, const std::string& name);

// The pages of the main chain, marked one after the other as they are
// listed, each after its SubIFDs are marked.
class PageLevels {
 public:
  void mark(ListedDirectory& page, const std::string& name);

 private:
  // The image whose following pages may be its levels, while its run of
  // reduced-resolution pages goes on: one without SubIFD levels.
  bool open_ = false;
  double offset_ = 0, planes_ = 0;
  std::string dtype_, name_;
  double lastRows_ = 0, lastColumns_ = 0;  // of its last level, or its own
  int levels_ = 0;
};

}  // namespace cli
