// A second entry point, for hosts that want to know what a read would return
// without reading pixels: it opens the file, selects the directory and builds
// the same description a read builds, and refuses what a read would refuse.
#pragma once

#include "base/host_interface.h"

// Inputs as for vopFunction (a request struct; "pixelregion" is ignored), and
// "countdirectories": when false, "directories" is NaN instead of the count.
// Slot 0: a 1 × 1 struct with "rows", "cols", "planes", "class",
// "wholeImageClass", "photometric" (NaN when unknown), "compression",
// "bitsPerSample", "samplesPerPixel", "sampleFormat", "planarConfig", "depth",
// "tiled" (logical), "rowsPerStrip", "tileWidth", "tileLength" and
// "directories". Slot 1: the colormap result.
extern "C" OVLEN_EXPORT void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs,
                                                   const zuArray* prhs[]);
