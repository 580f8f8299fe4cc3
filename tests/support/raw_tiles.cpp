/*
 * Describes a TiffImage as a tiled raw directory: the tags come from its fields, and the tile
 * bytes, one block per tile, from packedTile.
 */
#include "tests/support/raw_tiles.h"

RawIfd rawTiledIfd(const TiffImage& image) {
  RawIfd ifd;
  ifd.tiled = true;
  const std::vector<uint16_t> perSample(image.samplesPerPixel, 0);
  // BitsPerSample and SampleFormat hold one value per sample, so the value is repeated
  // samplesPerPixel times.
  auto each = [&](uint16_t v) { return std::vector<uint16_t>(perSample.size(), v); };
  ifd.set(longEntry(256, {image.width}))
      .set(longEntry(257, {image.height}))
      .set(shortEntry(258, each(image.bitsPerSample)))
      .set(shortEntry(259, {1}))
      .set(shortEntry(277, {image.samplesPerPixel}))
      .set(shortEntry(284, {image.planarConfig}))
      .set(longEntry(322, {image.tileWidth}))
      .set(longEntry(323, {image.tileLength}));
  if (image.photometric) ifd.set(shortEntry(262, {*image.photometric}));
  if (image.sampleFormat) ifd.set(shortEntry(339, each(*image.sampleFormat)));
  const bool separate = image.planarConfig == 2;
  const int planes = separate ? image.samplesPerPixel : 1;
  // A 20 × 20 image in 8 × 8 tiles has origins 0, 8 and 16 each way, so 9 full-size tiles per
  // plane. Both tile sizes must be nonzero or the loops would not advance.
  for (int p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < image.height; y += image.tileLength) {
      for (uint32_t x = 0; x < image.width; x += image.tileWidth) {
        ifd.strips.push_back(packedTile(image, x, y, separate ? p : -1));
      }
    }
  }
  return ifd;
}
