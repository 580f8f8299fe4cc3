// What libtiff's own RGBA reading makes of a directory, as the module's
// result of a colour-converted read holds it: uint8 planes red, green, blue
// and alpha, the first `planes` of them (at most 4), column-major.
#pragma once

#include "host/request.h"
#include "tests/support/fixture_writer.h"

// The whole image of the request's directory (its offset, else its index);
// an empty image when libtiff cannot open, select or decode it.
HostImage libtiffRgba(const ReadRequest& request, size_t planes);
