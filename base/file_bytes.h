// Bytes of the file a libtiff handle reads, at an offset, through the
// handle's own client procedures (its cursor on the call's byte source), for
// stored bytes that need no decoding.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>

// False when the bytes could not all be read.
inline bool readFileBytes(TIFF* tif, uint64_t offset, uint8_t* to, uint64_t bytes) {
  thandle_t client = TIFFClientdata(tif);
  if (TIFFGetSeekProc(tif)(client, toff_t(offset), SEEK_SET) != toff_t(offset)) return false;
  return TIFFGetReadProc(tif)(client, to, tmsize_t(bytes)) == tmsize_t(bytes);
}
