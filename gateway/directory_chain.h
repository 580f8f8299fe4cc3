// The walk along a chain of directories: each read once, after the one
// before it, so that describing every page of a file of n pages costs n
// directory reads, not the n²/2 of selecting each page by its index.
#pragma once

#include <cstddef>

#include "gateway/requested_image.h"

// Moves the handle to the directory after the one it stands on, and
// describes that one in requested.info. False at the end of the chain; also
// when the next directory cannot be read, with the warning that says how
// many directories (`described`) came before it.
bool readNextDirectory(RequestedImage& requested, size_t described);
