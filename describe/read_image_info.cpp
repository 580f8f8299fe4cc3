/*
 * Fills the image description in a fixed order: tags first, then whether libtiff converts the
 * colours, then the sizes, then whether stored bytes equal decoded samples. Each step reads fields
 * the earlier ones set, so the order matters. Missing dimensions raise an error, while other
 * missing tags get a warning and a substitute value.
 */
#include "base/messages.h"
#include "describe/image_info.h"

namespace {

// Reads a tag with a TIFF default; the field keeps that default, with the
// warning, when even the defaulted read fails.
template <const Message& Missing>
void readDefaulted(TIFF* tif, ttag_t tag, uint16_t* field) {
  *field = 1;
  if (TIFFGetFieldDefaulted(tif, tag, field) != 1) {
    *field = 1;
    issueWarning<Missing>();
  }
}

void readTags(TIFF* tif, ImageInfo& info) {
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width) != 1) {
    raiseError<kBadTiffTagImageWidth>();
  }
  if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height) != 1) {
    raiseError<kBadTiffTagImageLength>();
  }
  info.depth = 1;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &info.depth) != 1) {
    raiseError<kBadTiffTagImageDepth>();
  }
  // The photometric tag has no TIFF default, hence the plain read and a marker value of its own.
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric) != 1) {
    issueWarning<kMissingPhotometricTag>();
    info.photometric = kPhotometricUnknown;
  }
  if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &info.compression) != 1) {
    issueWarning<kMissingTiffTagCompression>();
    info.compression = COMPRESSION_NONE;
  }
  readDefaulted<kMissingTiffTagSamplesPerPixel>(tif, TIFFTAG_SAMPLESPERPIXEL,
                                                &info.samplesPerPixel);
  readDefaulted<kMissingTiffTagBitsPerSample>(tif, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample);
  readDefaulted<kMissingTiffTagSampleFormat>(tif, TIFFTAG_SAMPLEFORMAT, &info.sampleFormat);
  readDefaulted<kMissingTiffTagPlanarConfig>(tif, TIFFTAG_PLANARCONFIG, &info.planarConfig);
  info.isTiled = TIFFIsTiled(tif) == 1;
}

uint32_t rowsPerStripOf(TIFF* tif, uint32_t height) {
  uint32_t rps = 0;
  // The result is not checked: a missing tag leaves 0, which the next test turns into the full
  // height. With a height of 100, a value of 128 also gives 100.
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0xFFFFFFFFu || rps > height || rps == 0) return height;
  return rps;
}

// The sizes libtiff decodes to. A colour-converted strip is sized by its
// reader, after it has chosen how libtiff converts it.
void readLayout(TIFF* tif, ImageInfo& info) {
  // Returning here leaves the strip fields at the zeros readImageInfo started from.
  if (info.isTiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &info.tiles.width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &info.tiles.length);
    info.tiles.bytes = static_cast<uint64_t>(TIFFTileSize64(tif));
    info.tiles.rowBytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
    return;
  }
  info.rowsPerStrip = rowsPerStripOf(tif, info.height);
  if (info.colourConverted) return;
  info.stripBytes = static_cast<uint64_t>(TIFFStripSize64(tif));
  info.scanlineBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
  // Widened to 64 bits before multiplying, so a large width times the sample count does not wrap.
  const uint64_t samples = info.planarConfig == PLANARCONFIG_SEPARATE
                               ? uint64_t(info.width)
                               : uint64_t(info.width) * info.samplesPerPixel;
  // Rounds up to whole bytes: 10 pixels of three 1-bit samples are 30 bits, so 4 bytes.
  info.stripRowBytes = (samples * info.bitsPerSample + 7) / 8;
}

bool storedAsDecoded(TIFF* tif, const ImageInfo& info) {
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  // Byte order matters only above 8 bits: a file of the opposite byte order still qualifies with
  // 8-bit samples, but not with 16-bit ones.
  return info.compression == COMPRESSION_NONE && !info.colourConverted &&
         fillOrder == FILLORDER_MSB2LSB && (info.bitsPerSample <= 8 || !TIFFIsByteSwapped(tif));
}

}  // namespace

ImageInfo readImageInfo(TIFF* tif) {
  ImageInfo info{};
  readTags(tif, info);
  info.directoryOffset = TIFFCurrentDirOffset(tif);
  // Asks the handle's own size callback, so the size comes from whatever source the handle reads
  // through.
  info.fileBytes = uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
  // Must follow the tags, which it is decided from, and precede the layout, which skips the strip
  // sizes for converted images.
  info.colourConverted = needsRgbaReader(info);
  readLayout(tif, info);
  info.storedAsDecoded = storedAsDecoded(tif, info);
  return info;
}

StrileExtent strileExtentOf(TIFF* tif, uint32_t strile) {
  // libtiff answers 0 when it has no entry for the index, so such a block looks never written.
  return StrileExtent{TIFFGetStrileOffset(tif, strile), TIFFGetStrileByteCount(tif, strile)};
}
