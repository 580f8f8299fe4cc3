// The request struct, parsed once into a plain record that both entry points
// take. Its fields are refused in the order a read meets them: the struct,
// "threads", "order", "damaged" and "filename" before anything is opened; the
// directory's fields when the directory is selected; the region's after the
// directory is described.
#pragma once

#include <string>

#include "base/host_interface.h"
#include "describe/read_plan.h"
#include "region/pixel_region.h"

struct ParsedRequest {
  const zuArray* fields;  // the request struct
  std::string filename;
  std::string url;  // given instead of filename: the file is read over HTTP
  // Given instead of filename: the file's bytes, the request's own (read in
  // place, not copied); null when absent.
  const uint8_t* bytes;
  uint64_t byteCount;
  const zuArray* index;        // null when absent
  const zuArray* offset;       // null when absent
  const zuArray* pixelRegion;  // null when absent
  ReadOptions options;
  // Describing only: whether to count the directories of the file, and
  // whether to describe the chain from the selected directory on.
  bool countDirectories;
  bool chain;
  // Reading only: whether the info result also says if the samples are half
  // floats ("halffloats" true), for a host that would otherwise describe
  // the directory first.
  bool reportHalfFloats;
};

// A "url" (http:// or https://) may name the file instead of "filename";
// both, or a "url" of another form, are refused.
// Refuses a call without a non-empty struct, a "threads" that is not 0 or a
// positive whole number, an "order" that is not "F" or "C", and a "filename"
// that is not a character array naming a file (one that holds a NUL would
// have libtiff open the name up to it, which may be another file).
ParsedRequest parseReadRequest(int nrhs, const zuArray* prhs[]);

// The region's numbers (rows, then columns); refuses a "pixelregion" that is
// not a 1-by-2 struct of numeric "start", "incr" and "stop". Null or empty:
// the whole image.
RegionRequest regionRequestOf(const zuArray* pixelRegion);
