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
void emitStripRowSeparate(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow,
                          uint32_t row, uint16_t plane, const ImageInfo& info,
                          const PixelRegion& region);
