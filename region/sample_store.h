// The functions that place one sample of a libtiff buffer into the image
// result, one per bit depth. The depth is resolved once per request (the
// storeSample field of ImageInfo), so the readers' loops never test it.
#pragma once

#include "describe/image_info.h"

void storeOneBit(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo& info);
void storeByte(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
               const ImageInfo& info);
void storeWord16(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo& info);
void storeWord32(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo& info);
void storeWord64(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                 const ImageInfo& info);
void storeBitField(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                   const ImageInfo& info);

// (2^bits - 1) for bits 1 to 8: what a MinIsWhite sample is subtracted from.
extern const uint8_t kMinIsWhiteMaximum[8];
