// The variants of a read that the tests of another source (a URL, the
// file's bytes) run against the read of the same file from the disk: whole
// and a strided region, on one thread and several, in both orders.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "host/request.h"
#include "tests/support/read_outcome.h"

struct ReadVariant {
  const char* name;
  std::optional<double> threads;
  std::optional<std::string> order;
  bool region;
};

inline const ReadVariant kReadVariants[] = {
    {"whole", std::nullopt, std::nullopt, false},
    {"region", std::nullopt, std::nullopt, true},
    {"whole_threads", 0, std::nullopt, false},
    {"region_threads_C", 4, std::string("C"), true},
};

inline ReadRequest withVariant(ReadRequest r, const ReadVariant& v) {
  r.threads = v.threads;
  r.order = v.order;
  if (v.region) {
    r.rows = RegionAxis{1, 3, INFINITY};
    r.cols = RegionAxis{2, 2, INFINITY};
  }
  return r;
}

// The outcome with its texts naming the file as `to` where they name it as
// `from`: libtiff's texts name the file as it was opened.
inline ReadOutcome renamedIn(ReadOutcome outcome, const std::string& from, const std::string& to) {
  const auto replaceAll = [&](std::string& text) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replaceAll(outcome.error);
  for (std::string& w : outcome.warnings) replaceAll(w);
  return outcome;
}
