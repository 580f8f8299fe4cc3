/*
 * Collects the descriptive tags of the current directory into one record. Each failed read is
 * replaced by a fallback on the spot, so no field is left unset and no error reaches the caller.
 */
#include <limits>

#include "describe/directory_metadata.h"

namespace {

const char* textTag(TIFF* tif, ttag_t tag) {
  const char* text = nullptr;
  // An absent text becomes an empty string, so the result is never null.
  if (TIFFGetField(tif, tag, &text) != 1 || !text) return "";
  return text;
}

// libtiff keeps rationals as floats.
double resolutionTag(TIFF* tif, ttag_t tag) {
  float value = 0;
  // NaN keeps an absent resolution apart from a stored 0.
  if (TIFFGetField(tif, tag, &value) != 1) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

}  // namespace

DirectoryMetadata readDirectoryMetadata(TIFF* tif) {
  DirectoryMetadata m{};
  m.offset = TIFFCurrentDirOffset(tif);
  uint64_t* subIfds = nullptr;
  // The count is reset whenever the list is missing, so that a nonzero count guarantees a valid
  // pointer below.
  if (TIFFGetField(tif, TIFFTAG_SUBIFD, &m.subIfdCount, &subIfds) != 1 || !subIfds) {
    m.subIfdCount = 0;
  }
  m.subIfdOffsets = m.subIfdCount ? subIfds : nullptr;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &m.subfileType) != 1) m.subfileType = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &m.orientation) != 1) m.orientation = 1;
  m.description = textTag(tif, TIFFTAG_IMAGEDESCRIPTION);
  m.software = textTag(tif, TIFFTAG_SOFTWARE);
  m.dateTime = textTag(tif, TIFFTAG_DATETIME);
  m.xResolution = resolutionTag(tif, TIFFTAG_XRESOLUTION);
  m.yResolution = resolutionTag(tif, TIFFTAG_YRESOLUTION);
  // Absent, libtiff reports its default, inch, as the TIFF default is.
  m.resolutionUnit = RESUNIT_INCH;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &m.resolutionUnit) != 1) {
    m.resolutionUnit = RESUNIT_INCH;
  }
  uint16_t* extra = nullptr;
  // Count and list are kept consistent in the same way as for the SubIFDs.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &m.extraSampleCount, &extra) != 1 || !extra) {
    m.extraSampleCount = 0;
  }
  m.extraSamples = m.extraSampleCount ? extra : nullptr;
  return m;
}
