// Whole-image readers that the general readers try first when the request is
// the whole image at full resolution. Each takes only the libtiff handle,
// reads the tags it needs itself, and returns the complete image result, or
// null to let the general path read the image. A decline destroys whatever it
// had created, so a declined read never holds two images.
#pragma once

#include <tiffio.h>

#include "base/host_interface.h"

// One sample per pixel, stripped: integer samples of 1 to 16 bits and 32-bit
// floating point.
zuArray* readWholeStrippedSingle(TIFF* tif);

// Exactly three samples per pixel, stripped, 8 or 16 bits.
zuArray* readWholeStrippedTriple(TIFF* tif);

// Any other number of samples per pixel, stripped, 8 or 16 bits.
zuArray* readWholeStrippedMulti(TIFF* tif);

// Tiled with contiguous samples: 8-bit and 32-bit floating-point images.
zuArray* readWholeTiledContig(TIFF* tif);

// Sample j of n bits (1 to 32) of a scanline of packed samples, zero-extended,
// written to an 8-, 16- or 32-bit destination by n.
void extractBitField(void* destination, uint64_t j, unsigned n, const uint8_t* scanline);
