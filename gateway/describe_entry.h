// A second entry point, for hosts that want to know what a read would return
// without reading pixels: it opens the file, selects the directory and builds
// the same description a read builds, and refuses what a read would refuse.
#pragma once

#include "base/host_interface.h"

// Inputs as for vopFunction (a request struct, its "pixelregion" parsed and
// refused as a read parses and refuses it), "countdirectories": when
// false, "directories" is NaN instead of the count, and "chain": when true,
// the selected directory and every one after it on its chain are described
// in one pass (below).
// Slot 0: a 1 × 1 struct. Of the directory: "rows", "cols", "planes",
// "class" (of what the general readers return: every region but the whole
// image), "wholeImageClass" (of a read of the whole image at increment 1 of
// an intact file), "inverted" (logical: whether what "class" describes holds
// MinIsWhite samples inverted, 0 black: samples of at most 8 bits, not
// colour-converted; the route "wholeStrippedMulti" keeps the stored bits),
// "photometric" (NaN when unknown), "compression", "bitsPerSample",
// "samplesPerPixel", "sampleFormat", "planarConfig", "depth", "tiled"
// (logical), "rowsPerStrip", "tileWidth", "tileLength", "directories". Of
// its metadata, which no read looks at (a read returns the image as stored,
// whatever its Orientation says): "offset" (where the directory lies),
// "subifdOffsets" (1 × n, 1 × 0 without the tag), "subfileType" (the
// NewSubfileType tag, 0 when absent: bit 0 set for a reduced-resolution
// copy of another image, bit 2 for a transparency mask), "orientation" (1
// when absent), "description", "software", "dateTime" (the tags' bytes as
// stored, empty when absent), "xResolution", "yResolution" (NaN when absent),
// "resolutionUnit" (libtiff's default 2, inch, when absent) and
// "extraSamples" (1 × n, 1 × 0 without the tag). Of the request's region:
//   "region"   a 1 × 2 struct of "start", "incr" and "stop", rows then
//              columns, zero-based, stop inclusive, as the read resolves and
//              clamps them (the stop is a bound, not always a region row);
//   "outRows", "outCols"  the rows and columns of the read's result;
//   "route"    the reader that reads the request (routeName: "strippedContig",
//              "wholeStrippedMulti", ...). A whole-image route may still give
//              up at run time and leave the read to its layout's general
//              reader.
// Slot 1: the colormap result.
//
// With "chain" true, every directory from the selected one on is described,
// each refused as a request for it alone would be: the first error ends the
// call. The n descriptions come field by field, so that a long chain costs
// a few hundred bytes per directory rather than some fifty host arrays:
// slot 0 is a 1 × 1 struct of the fields above and "colormap" (the colormap
// result), each field holding every directory's value in order:
//   - a field whose value is a number or a logical is a 1 × n row of its
//     class ("directories" is n in each);
//   - "region" is a 1 × 2 struct whose "start", "incr" and "stop" are such
//     rows;
//   - a text ("class", "route", "description", ...), "subifdOffsets",
//     "extraSamples" and "colormap" are ragged: a 1 × m row of every
//     directory's elements one after the other (a colormap's column-major,
//     its rows a third of its elements; an empty value of another class
//     adds none).
// Slot 1 is a 1 × 1 struct of the ragged fields, each a 1 × (n + 1) double
// row of where each directory's elements begin, zero-based: directory k's
// are elements starts(k) to starts(k + 1) − 1.
// A directory libtiff cannot read (the next offset past the file, a damaged
// directory, a loop back to one already read) ends the chain with the
// warning "directoryChainCut", and the directories before it are returned.
extern "C" OVLEN_EXPORT void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs,
                                                   const zuArray* prhs[]);
