// The general readers of stripped images: decode each strip that holds
// region rows once (once per plane for separate planes) and place every
// region sample through the sample store.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region);
zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region);

// The general paths alone, without the fast-path attempt.
zuArray* readStrippedContigGeneral(const ImageInfo& info, const PixelRegion& region);
zuArray* readStrippedSeparateGeneral(const ImageInfo& info, const PixelRegion& region);

// Offers a whole-image request at full resolution (samples of at most 32
// bits) to the fast path for its number of samples; null when none takes it.
zuArray* tryWholeStrippedFastPath(const ImageInfo& info, const PixelRegion& region);

void emitStripRowContig(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                        const ImageInfo& info, const PixelRegion& region);
// Region rows held by the strip that starts at stripFirstRow, from `row` on.
size_t regionRowsInStrip(uint64_t row, uint32_t stripFirstRow, uint32_t rowsPerStrip,
                         const PixelRegion& region);

// Rows of a decoded strip from `row` on, as a block for the typed block
// stores: all samples of a pixel as planes (contiguous), or one plane.
struct SampleBlock;
SampleBlock stripBlock(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                       size_t rows, size_t planes, uint16_t plane, const ImageInfo& info,
                       const PixelRegion& region);

void emitStripRowSeparate(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow,
                          uint32_t row, uint16_t plane, const ImageInfo& info,
                          const PixelRegion& region);
