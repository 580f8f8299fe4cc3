// The description of the selected directory, built once per request and read
// by every later stage.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "base/host_interface.h"
#include "gateway/tiff_file.h"

struct ImageInfo;

// Places one sample: reads sample srcIndex (counted in samples of
// bitsPerSample bits from src) and writes it to element outIndex of out.
typedef void (*SampleStoreFn)(zuArray* out, size_t outIndex, const uint8_t* src, size_t srcIndex,
                              const ImageInfo& info);

// Places a run of samples of one source row: sample srcFirst + k·srcStep goes
// to element outFirst + k·outStep of the result's data, for k < count.
typedef void (*SampleRowStoreFn)(void* out, size_t outFirst, size_t outStep, const uint8_t* src,
                                 uint64_t srcFirst, uint64_t srcStep, size_t count,
                                 const ImageInfo& info);

constexpr uint16_t kPhotometricUnknown = 65535;

struct ImageInfo {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint16_t samplesPerPixel;
  uint16_t bitsPerSample;
  uint16_t photometric;  // kPhotometricUnknown when the tag could not be read
  uint16_t compression;
  bool isTiled;
  uint16_t sampleFormat;
  uint16_t planarConfig;
  TIFF* tif;
  SampleStoreFn storeSample;  // null for depths no store handles
  SampleRowStoreFn storeRow;  // the same placement, a row's run at a time
  TiffFile* file;             // the owner of tif, through which errors close it
};

// Reads the directory the handle stands on. Raises "badTiffTag" (file closed
// first) when the size or depth cannot be read; warns for the other tags.
ImageInfo* readImageInfo(TiffFile& file);

// The store for a depth, or null.
SampleStoreFn sampleStoreFor(uint16_t bitsPerSample);
SampleRowStoreFn sampleRowStoreFor(uint16_t bitsPerSample);

// Closes the file held by info, then raises the error; never returns.
[[noreturn]] void closeAndRaise(const ImageInfo& info, const char* id, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
