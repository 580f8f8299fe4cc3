// The general readers of stripped images: decode each strip that holds
// region rows once (once per plane for separate planes) and place every
// region sample through the sample store.
#pragma once

#include "describe/image_info.h"
#include "region/pixel_region.h"

zuArray* readStrippedContig(const ImageInfo& info, const PixelRegion& region);
zuArray* readStrippedSeparate(const ImageInfo& info, const PixelRegion& region);

void emitStripRowContig(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow, uint32_t row,
                        const ImageInfo& info, const PixelRegion& region);
void emitStripRowSeparate(zuArray* result, const uint8_t* strip, uint32_t stripFirstRow,
                          uint32_t row, uint16_t plane, const ImageInfo& info,
                          const PixelRegion& region);
