// The directory's metadata as fields of the description struct.
#pragma once

#include <cstddef>

#include "base/host_interface.h"
#include "describe/directory_metadata.h"

// "offset" (of the directory), "subifdOffsets" and "extraSamples" (1 × n
// doubles, 1 × 0 when the tag is absent), "subfileType" (the NewSubfileType
// tag, 0 when absent), "orientation", "description",
// "software", "dateTime" (char arrays of the tag's bytes as stored, empty when
// absent), "xResolution", "yResolution" (NaN when absent), "resolutionUnit".
inline constexpr const char* kMetadataFields[] = {
    "offset",   "subifdOffsets", "subfileType", "orientation",    "description", "software",
    "dateTime", "xResolution",   "yResolution", "resolutionUnit", "extraSamples"};

// Sets those fields of element `element` of the struct.
void setMetadataFields(zuArray* s, size_t element, const DirectoryMetadata& m);
