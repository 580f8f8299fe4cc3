#include "describe/image_info.h"

namespace {

[[noreturn]] void badTag(TiffFile& file, const char* text) {
  closeTiffFile(file);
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

}  // namespace

ImageInfo* readImageInfo(TiffFile& file) {
  TIFF* tif = file.tif;
  auto* info = static_cast<ImageInfo*>(zuMalloc(sizeof(ImageInfo)));
  *info = ImageInfo{};

  info->width = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info->width) != 1) {
    badTag(file, "TIFFGetField failed on TIFFTAG_IMAGEWIDTH\n");
  }
  info->height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info->height) != 1) {
    badTag(file, "TIFFGetField failed on TIFFTAG_IMAGELENGTH\n");
  }
  info->depth = 1;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &info->depth) != 1) {
    badTag(file, "TIFFGetField failed on TIFFTAG_IMAGEDEPTH\n");
  }
  info->photometric = kPhotometricUnknown;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info->photometric) != 1) {
    warn("ZELVAN:ovlen:missingPhotometricTag",
         "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be "
         "invalid.");
    info->photometric = kPhotometricUnknown;
  }
  info->compression = COMPRESSION_NONE;
  if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &info->compression) != 1) {
    warn("ZELVAN:ovlen:missingTiffTagCompression",
         "Unable to determine Tiff compression setting.  Assuming no compression.\n");
    info->compression = COMPRESSION_NONE;
  }
  readDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info->samplesPerPixel,
                "ZELVAN:ovlen:missingTiffTagSamplesPerPixel",
                "Unable to determine samples per pixel, using tiff library default settings.\n");
  readDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info->bitsPerSample,
                "ZELVAN:ovlen:missingTiffTagBitsPerSample",
                "Unable to determine bits per sample, using tiff library default settings.\n");
  readDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info->sampleFormat,
                "ZELVAN:ovlen:missingTiffTagSampleFormat",
                "Unable to determine tiff sample format, using library default settings.\n");
  readDefaulted(tif, TIFFTAG_PLANARCONFIG, &info->planarConfig,
                "ZELVAN:ovlen:missingTiffTagPlanarConfig",
                "Unable to determine tiff planar configuration, using library default "
                "settings.\n");
  info->isTiled = TIFFIsTiled(tif) == 1;
  info->tif = tif;
  info->file = &file;
  info->storeSample = sampleStoreFor(info->bitsPerSample);
  info->storeRow = sampleRowStoreFor(info->bitsPerSample);
  return info;
}
