// What a directory says about itself beside what a read needs: where it lies,
// where its SubIFDs lie, what kind of image it holds, how its image is meant
// to be shown and where it came from. Reads never look at it: a read returns
// the image as stored.
#pragma once

#include <tiffio.h>

#include <cstdint>

// The texts and lists point into libtiff's copy of the directory: they hold
// until the handle reads another directory, which is long enough to copy them
// into a result, and saves copying descriptions of megabytes twice.
struct DirectoryMetadata {
  uint64_t offset;  // of the directory in the file
  uint16_t subIfdCount;
  const uint64_t* subIfdOffsets;  // null when the directory has none
  uint16_t orientation;           // 1 (rows top to bottom, columns left to right) when absent
  const char* description;        // ImageDescription; "" when absent
  const char* software;           // "" when absent
  const char* dateTime;           // "" when absent
  double xResolution;             // NaN when absent
  double yResolution;             // NaN when absent
  uint16_t resolutionUnit;        // libtiff's default 2 (inch) when absent
  uint16_t extraSampleCount;
  const uint16_t* extraSamples;  // null when the directory has none
  // NewSubfileType: bit 0 a reduced-resolution copy of another image, bit 1
  // a page of a multi-page image, bit 2 a transparency mask; 0 when absent.
  uint32_t subfileType;
};

// The metadata of the directory the handle stands on. Nothing here is
// required of a file, so a tag that cannot be read counts as absent, without
// a warning.
DirectoryMetadata readDirectoryMetadata(TIFF* tif);
