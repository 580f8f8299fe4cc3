// The reference the placement kernels are tested against: one sample, one
// pixel or one bit field at a time, the plainest form of each rule. Nothing
// in a read calls these.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

// Places one sample: reads sample srcIndex (counted in samples of
// bitsPerSample bits from src) and writes it to element outIndex of out.
typedef void (*SampleStoreFn)(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                              const ImageInfo& info);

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

// The store for a depth, or null.
SampleStoreFn sampleStoreFor(uint16_t bitsPerSample);

// (2^bits - 1) for bits 1 to 8: what a MinIsWhite sample is subtracted from.
extern const uint8_t kMinIsWhiteMaximum[8];

// Sample j of n bits (1 to 32) of a scanline of packed samples, zero-extended,
// written to an 8-, 16- or 32-bit destination by n.
void extractBitField(void* destination, uint64_t j, unsigned n, const uint8_t* scanline);

inline bool pixelInRegion(uint64_t col, uint64_t row, const PixelRegion& r) {
  return r.colStart <= col && col <= r.colStop && r.rowStart <= row && row <= r.rowStop;
}

// True when the tile at (x, y) overlaps the region's bounding rectangle; the
// stride is not considered.
bool tileIntersectsRegion(uint64_t x, uint64_t y, const PixelRegion& region,
                          const BlockGrid& geometry);
