/*
 * Numbers the reduced copies of an image by writing the level and the image's offset and name into
 * the listed directories themselves. Both entry points share one test: not a mask, same samples,
 * smaller than the level before. For SubIFDs the candidates are sorted first; for the main chain
 * the class keeps the last accepted size between calls, so pages must arrive in file order. A
 * page's SubIFDs have to be marked before the page itself, because their levels decide whether the
 * following pages may count.
 */
#include "cli/resolution_levels.h"

#include <algorithm>
#include <vector>

namespace cli {

namespace {

// NewSubfileType's bits.
constexpr uint32_t kReducedImage = 1;
constexpr uint32_t kMask = 4;

bool isMask(const ListedDirectory& d) {
  return (d.subfileType & kMask) != 0;
}

bool isReduced(const ListedDirectory& d) {
  return (d.subfileType & kReducedImage) != 0 && !isMask(d);
}

// No larger than rows × columns along either axis and smaller along one.
bool smaller(const ListedDirectory& d, double rows, double columns) {
  // Against 100 x 80, a directory of 50 x 80 passes, while 100 x 80 and 40 x 90 do not.
  return d.rows <= rows && d.columns <= columns && (d.rows < rows || d.columns < columns);
}

bool sameSamples(const ListedDirectory& d, double planes, const std::string& dtype) {
  return d.planes == planes && d.dtype == dtype;
}

void markLevel(ListedDirectory& d, int level, double imageOffset, const std::string& name) {
  d.level = level;
  d.levelOf = imageOffset;
  d.levelOfName = name;
}

}  // namespace

bool markSubIfdLevels(ListedDirectory& image, const std::string& name) {
  std::vector<ListedDirectory*> candidates;
  for (ListedDirectory& sub : image.subifds) {
    if (!sub.error && isReduced(sub) && sameSamples(sub, image.planes, image.dtype) &&
        smaller(sub, image.rows, image.columns)) {
      candidates.push_back(&sub);
    }
  }
  // A file may list them in any order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ListedDirectory* a, const ListedDirectory* b) {
                     // Strictly greater, so directories of equal area keep their listed order.
                     return a->rows * a->columns > b->rows * b->columns;
                   });
  int levels = 0;
  double rows = image.rows, columns = image.columns;
  for (ListedDirectory* sub : candidates) {
    // The bound shrinks with each accepted level: of 50 x 50, 50 x 50 and 25 x 25, the second is
    // skipped and the others become levels 1 and 2.
    if (!smaller(*sub, rows, columns)) continue;
    markLevel(*sub, ++levels, image.offset, name);
    rows = sub->rows;
    columns = sub->columns;
  }
  return levels > 0;
}

void PageLevels::mark(ListedDirectory& page, const std::string& name) {
  if (open_ && !page.error) {
    // Masks, and reduced pages that are not levels of the image, are passed
    // over; the run ends at a full-resolution page.
    if (isMask(page)) return;
    if (isReduced(page)) {
      if (sameSamples(page, planes_, dtype_) && smaller(page, lastRows_, lastColumns_)) {
        markLevel(page, ++levels_, offset_, name_);
        lastRows_ = page.rows;
        lastColumns_ = page.columns;
      }
      return;
    }
  }
  const bool hasSubIfdLevels = std::any_of(page.subifds.begin(), page.subifds.end(),
                                           [](const ListedDirectory& s) { return s.level > 0; });
  open_ = !hasSubIfdLevels;
  offset_ = page.offset;
  planes_ = page.planes;
  dtype_ = page.dtype;
  name_ = name;
  // The page's own size is the first bound, so level 1 must be smaller than the image itself.
  lastRows_ = page.rows;
  lastColumns_ = page.columns;
  levels_ = 0;
}

}  // namespace cli
