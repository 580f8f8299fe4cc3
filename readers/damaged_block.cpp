/*
 * Watches block decodes through libtiff's error mark and settles the ones that fail.
 * startBlockDecode sets the mark before a decode, blockDecodedWhole looks for errors since then,
 * and settleDamagedBlock words the block's place and the reason before it raises the error or
 * fills the buffer. They share that one mark, so a block must be settled before the next one
 * starts.
 */
#include "readers/damaged_block.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/tiff_errors.h"

namespace {

// "strip 5 (image rows 80 to 95)", "tile 3 (image rows 0 to 255, columns
// 512 to 767, sample plane 2)".
void describeBlock(const ImageInfo& info, const BlockPlace& b, char* text, size_t size) {
  const BlockGrid grid = blockGridOf(info);
  const uint64_t lastRow = std::min<uint64_t>(b.y + grid.length, info.height) - 1;
  const int n =
      info.isTiled
          ? std::snprintf(text, size,
                          "tile %" PRIu32 " (image rows %" PRIu64 " to %" PRIu64
                          ", columns %" PRIu64 " to %" PRIu64,
                          b.strile, b.y, lastRow, b.x,
                          std::min<uint64_t>(b.x + grid.width, info.width) - 1)
          : std::snprintf(text, size, "strip %" PRIu32 " (image rows %" PRIu64 " to %" PRIu64,
                          b.strile, b.y, lastRow);
  // snprintf returns the length the full text would need, which can exceed size; clamping keeps
  // the next write inside text, with room for its terminator.
  const size_t used = n < 0 ? 0 : std::min(size - 1, size_t(n));
  if (info.planarConfig == PLANARCONFIG_SEPARATE) {
    std::snprintf(text + used, size - used, ", sample plane %u)", unsigned(b.plane));
  } else {
    std::snprintf(text + used, size - used, ")");
  }
}

// Why the block is damaged: its bytes lie past the end of the file, libtiff
// said why, or the decode came short.
void reasonOf(TIFF* tif, const ImageInfo& info, const BlockPlace& b, const char* shortBy,
              char* text, size_t size) {
  // The extent is tested before libtiff's message, since a block without bytes in the file may
  // never have reached the decoder and so may have no message.
  const StrileExtent e = strileExtentOf(tif, b.strile);
  if (neverWritten(e)) {
    std::snprintf(text, size, "its offset and byte count are 0: it was never written.");
  } else if (!liesWithin(e, info.fileBytes)) {
    std::snprintf(text, size,
                  "its %" PRIu64 " bytes at offset %" PRIu64
                  " lie past the end of the file (%" PRIu64 " bytes).",
                  e.bytes, e.offset, info.fileBytes);
  } else if (const char* said = firstTiffErrorSinceMark()) {
    std::snprintf(text, size, "%s", said);
  } else if (shortBy) {
    std::snprintf(text, size, "%s", shortBy);
  } else {
    std::snprintf(text, size, "libtiff could not decode it.");
  }
}

}  // namespace

bool startBlockDecode(TIFF* tif, const ImageInfo& info, uint32_t strile) {
  // Marked even when no decode follows, so an earlier block's error is not told as this one's.
  markTiffErrors();
  return hasBytesInFile(strileExtentOf(tif, strile), info);
}

bool blockDecodedWhole(bool decodeSucceeded) {
  // libtiff can return success and still have reported an error on the way, so both are asked.
  return decodeSucceeded && !firstTiffErrorSinceMark();
}

void settleDamagedBlock(TIFF* tif, const ImageInfo& info, const ReadPlan& plan,
                        const BlockPlace& block, const char* shortBy, void* buffer,
                        uint64_t bytes) {
  char what[160];
  char why[kTiffErrorBufferSize + 160];
  describeBlock(info, block, what, sizeof what);
  reasonOf(tif, info, block, shortBy, why, sizeof why);
  if (plan.options.damaged == DamagedBlocks::fail) raiseError<kDamagedBlock>(what, why);
  issueWarning<kDamagedBlockZeroed>(what, why);
  // Inverted samples read as mask XOR stored value: all ones reads as zero.
  std::memset(buffer, plan.coding.invertMask ? 0xFF : 0, size_t(bytes));
}
