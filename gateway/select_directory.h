#pragma once

#include "gateway/read_request.h"
#include "gateway/tiff_file.h"

// Selects the directory the request names: by "offset" when present, else by
// the one-based "index".
void selectDirectory(TiffFile& file, const ParsedRequest& request);
