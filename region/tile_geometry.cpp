/*
 * Reads a TIFF's tile dimensions and byte sizes, and tests whether a tile overlaps the requested
 * region.
 */
#include "region/tile_geometry.h"

TileGeometry* readTileGeometry(TIFF* tif) {
  auto* g = static_cast<TileGeometry*>(zuMalloc(sizeof(TileGeometry)));
  *g = TileGeometry{};
  // The struct is zeroed beforehand, so an absent tag leaves its field 0.
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &g->tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &g->tileLength);
  g->tileBytes = static_cast<uint64_t>(TIFFTileSize64(tif));
  g->tileRowBytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
  return g;
}

// A tile misses when both its edges lie on the same side of the region. Increments are not
// considered, so a tile between two region rows still counts.
bool tileIntersectsRegion(uint64_t x, uint64_t y, const PixelRegion& r, const TileGeometry& g) {
  const uint64_t lastCol = x + g.tileWidth - 1;
  const uint64_t lastRow = y + g.tileLength - 1;
  const bool colsMiss =
      (x < r.colStart && lastCol < r.colStart) || (x > r.colStop && lastCol > r.colStop);
  const bool rowsMiss =
      (y < r.rowStart && lastRow < r.rowStart) || (y > r.rowStop && lastRow > r.rowStop);
  return !colsMiss && !rowsMiss;
}
