#include "describe/image_info.h"
#include "describe/read_image.h"
#include "describe/read_route.h"

namespace {

[[noreturn]] void badTag(const char* text) {
  vopErrMsgIdAndTxt("ZELVAN:ovlen:badTiffTag", "%s", text);
}

void warn(const char* id, const char* text) {
  vopWarnMsgIdAndTxt(id, "%s", text);
}

// Reads a tag with a TIFF default; the field keeps that default when even the
// defaulted read fails.
void readDefaulted(TIFF* tif, ttag_t tag, uint16_t* field, const char* id, const char* text) {
  *field = 1;
  if (TIFFGetFieldDefaulted(tif, tag, field) != 1) {
    *field = 1;
    warn(id, text);
  }
}

void readTags(TIFF* tif, ImageInfo& info) {
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width) != 1) {
    badTag("TIFFGetField failed on TIFFTAG_IMAGEWIDTH\n");
  }
  if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height) != 1) {
    badTag("TIFFGetField failed on TIFFTAG_IMAGELENGTH\n");
  }
  info.depth = 1;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &info.depth) != 1) {
    badTag("TIFFGetField failed on TIFFTAG_IMAGEDEPTH\n");
  }
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric) != 1) {
    warn("ZELVAN:ovlen:missingPhotometricTag",
         "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be "
         "invalid.");
    info.photometric = kPhotometricUnknown;
  }
  if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &info.compression) != 1) {
    warn("ZELVAN:ovlen:missingTiffTagCompression",
         "Unable to determine Tiff compression setting.  Assuming no compression.\n");
    info.compression = COMPRESSION_NONE;
  }
  readDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samplesPerPixel,
                "ZELVAN:ovlen:missingTiffTagSamplesPerPixel",
                "Unable to determine samples per pixel, using tiff library default settings.\n");
  readDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample,
                "ZELVAN:ovlen:missingTiffTagBitsPerSample",
                "Unable to determine bits per sample, using tiff library default settings.\n");
  readDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.sampleFormat,
                "ZELVAN:ovlen:missingTiffTagSampleFormat",
                "Unable to determine tiff sample format, using library default settings.\n");
  readDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.planarConfig,
                "ZELVAN:ovlen:missingTiffTagPlanarConfig",
                "Unable to determine tiff planar configuration, using library default "
                "settings.\n");
  info.isTiled = TIFFIsTiled(tif) == 1;
}

uint32_t rowsPerStripOf(TIFF* tif, uint32_t height) {
  uint32_t rps = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0xFFFFFFFFu || rps > height || rps == 0) return height;
  return rps;
}

// The sizes libtiff decodes to. A colour-converted strip is sized by its
// reader, after it has chosen how libtiff converts it.
void readLayout(TIFF* tif, ImageInfo& info) {
  if (info.isTiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &info.tiles.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &info.tiles.tileLength);
    info.tiles.tileBytes = static_cast<uint64_t>(TIFFTileSize64(tif));
    info.tiles.tileRowBytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
    return;
  }
  info.rowsPerStrip = rowsPerStripOf(tif, info.height);
  if (info.colourConverted) return;
  info.stripBytes = static_cast<uint64_t>(TIFFStripSize64(tif));
  info.scanlineBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
  const uint64_t samples = info.planarConfig == PLANARCONFIG_SEPARATE
                               ? uint64_t(info.width)
                               : uint64_t(info.width) * info.samplesPerPixel;
  info.stripRowBytes = (samples * info.bitsPerSample + 7) / 8;
}

}  // namespace

ImageInfo* readImageInfo(TiffFile& file) {
  auto* info = static_cast<ImageInfo*>(zuMalloc(sizeof(ImageInfo)));
  *info = ImageInfo{};
  readTags(file.tif, *info);
  info->tif = file.tif;
  info->colourConverted = needsRgbaReader(*info);
  readLayout(file.tif, *info);
  info->minIsWhiteMask = minIsWhiteMaskOf(info->photometric, info->bitsPerSample);
  info->storeRow = sampleRowStoreFor(info->bitsPerSample);
  info->regionClass = info->colourConverted ? zuClassUint8 : outputClassOf(*info);
  // A whole read at increment 1 gets the class of the reader it is routed to.
  const PixelRegion whole = wholeImageRegion(*info);
  info->keepsStoredBits = routeRequest(*info, whole) == ReadRoute::wholeStrippedMulti;
  info->wholeImageClass = wholeImageClassOf(*info);
  return info;
}
