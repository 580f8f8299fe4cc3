#include <cstring>

#include "fastpaths/fast_paths.h"
#include "fastpaths/scanline_blocks.h"
#include "base/scratch_buffer.h"
#include "region/bit_field.h"
#include "region/bit_spread.h"
#include "region/block_transpose.h"

namespace {

struct SingleTags {
  uint16_t photometric = 0xFFFF;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerSample = 1;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
};

SingleTags readSingleTags(TIFF* tif) {
  SingleTags t;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) != 1) t.photometric = 0xFFFF;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  return t;
}

// The class this path produces, or unknown for the depths it declines.
zuClassID singleClassOf(const SingleTags& t) {
  const uint16_t bits = t.bitsPerSample;
  if (t.sampleFormat == SAMPLEFORMAT_IEEEFP) return bits == 32 ? zuClassSingle : zuClassUnknown;
  if (bits == 0 || bits > 16) return zuClassUnknown;
  if (bits == 1) return zuClassLogical;
  const bool isSigned = t.sampleFormat == SAMPLEFORMAT_INT;
  if (bits <= 8) return isSigned ? zuClassInt8 : zuClassUint8;
  return isSigned ? zuClassInt16 : zuClassUint16;
}

// Unpackers turn one scanline of packed samples into width elements, the
// MinIsWhite inversion (samples of at most 8 bits) folded in.
struct UnpackOneBit {
  uint8_t flip;  // 1 for MinIsWhite
  void operator()(const uint8_t* line, uint32_t width, uint8_t* out) const {
    spreadBits(line, 0, width, out, flip);
  }
};

struct UnpackNibbles {
  uint8_t flip;  // 15 for MinIsWhite
  void operator()(const uint8_t* line, uint32_t width, uint8_t* out) const {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t byte = line[x >> 1];
      out[x] = ((x & 1) ? (byte & 15) : (byte >> 4)) ^ flip;
    }
  }
};

template <typename T>
struct UnpackBitFields {
  unsigned bits;
  T flip;  // the maximum for MinIsWhite samples of at most 8 bits, else 0
  void operator()(const uint8_t* line, uint32_t width, T* out) const {
    for (uint32_t x = 0; x < width; ++x) {
      out[x] = static_cast<T>(readBitField(line, uint64_t(x) * bits, bits)) ^ flip;
    }
  }
};

// Samples that are whole words go from the scanline block straight into
// the result.
template <typename T, typename Op>
bool placeWords(TIFF* tif, const SingleTags& t, size_t scanlineBytes, T* out, Op op) {
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes, t.height);
  const size_t rowStride = blockRowStride(scanlineBytes);
  ScratchBuffer block(bufferBytes(blockRows, rowStride));
  if (!block.ok()) return false;
  const size_t stride = rowStride / sizeof(T);
  return readScanlineBlocks(tif, t.height, 0, block.data(), rowStride, blockRows,
                            [&](uint32_t y0, uint32_t n) {
                              transposeToColumns(reinterpret_cast<const T*>(block.data()), stride,
                                                 1, n, t.width, out + y0, t.height, op);
                            });
}

// Packed samples are unpacked row by row, then placed.
template <typename T, typename Unpack>
bool placeUnpacked(TIFF* tif, const SingleTags& t, size_t scanlineBytes, T* out, Unpack unpack) {
  const size_t unpackedRow = blockRowStride(size_t(t.width) * sizeof(T));
  const uint32_t blockRows = scanlineBlockRows(scanlineBytes + unpackedRow, t.height);
  ScratchBuffer block(bufferBytes(blockRows, scanlineBytes));
  ScratchBuffer unpacked(bufferBytes(blockRows, unpackedRow));
  const size_t unpackedStride = unpackedRow / sizeof(T);
  if (!block.ok() || !unpacked.ok()) return false;
  T* rows = reinterpret_cast<T*>(unpacked.data());
  return readScanlineBlocks(
      tif, t.height, 0, block.data(), scanlineBytes, blockRows, [&](uint32_t y0, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
          unpack(block.data() + i * scanlineBytes, t.width, rows + i * unpackedStride);
        }
        transposeToColumns(rows, unpackedStride, 1, n, t.width, out + y0, t.height);
      });
}

bool placeSingle(TIFF* tif, const SingleTags& t, zuArray* result) {
  const size_t scanlineBytes = static_cast<size_t>(TIFFScanlineSize64(tif));
  const uint16_t bits = t.bitsPerSample;
  const bool minIsWhite = t.photometric == PHOTOMETRIC_MINISWHITE;
  void* out = zuGetData(result);
  if (scanlineBytes < (uint64_t(t.width) * bits + 7) / 8) return false;
  switch (bits) {
    case 8:
      if (minIsWhite) {
        return placeWords(tif, t, scanlineBytes, static_cast<uint8_t*>(out), InvertSample{255});
      }
      return placeWords(tif, t, scanlineBytes, static_cast<uint8_t*>(out), KeepSample());
    case 16:
      return placeWords(tif, t, scanlineBytes, static_cast<uint16_t*>(out), KeepSample());
    case 32:
      return placeWords(tif, t, scanlineBytes, static_cast<uint32_t*>(out), KeepSample());
    case 1:
      return placeUnpacked(tif, t, scanlineBytes, static_cast<uint8_t*>(out),
                           UnpackOneBit{uint8_t(minIsWhite ? 1 : 0)});
    case 4:
      return placeUnpacked(tif, t, scanlineBytes, static_cast<uint8_t*>(out),
                           UnpackNibbles{uint8_t(minIsWhite ? 15 : 0)});
    default:
      if (bits < 8) {
        const uint8_t flip = minIsWhite ? static_cast<uint8_t>((1u << bits) - 1) : 0;
        return placeUnpacked(tif, t, scanlineBytes, static_cast<uint8_t*>(out),
                             UnpackBitFields<uint8_t>{bits, flip});
      }
      return placeUnpacked(tif, t, scanlineBytes, static_cast<uint16_t*>(out),
                           UnpackBitFields<uint16_t>{bits, 0});
  }
}

}  // namespace

void extractBitField(void* destination, uint64_t j, unsigned n, const uint8_t* scanline) {
  if (n == 0 || n > 32) return;
  const uint32_t v = readBitField(scanline, j * n, n);
  if (n <= 8) {
    *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(v);
  } else if (n <= 16) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(destination, &w, sizeof w);
  } else {
    std::memcpy(destination, &v, sizeof v);
  }
}

zuArray* readWholeStrippedSingle(TIFF* tif) {
  const SingleTags t = readSingleTags(tif);
  const zuClassID classId = singleClassOf(t);
  if (classId == zuClassUnknown) return nullptr;
  // Floating-point samples are never inverted, so a MinIsWhite float image
  // is left to the general path, which stores it as read.
  if (classId == zuClassSingle && t.photometric == PHOTOMETRIC_MINISWHITE) return nullptr;
  if (TIFFIsTiled(tif)) return nullptr;
  const size_t dims[2] = {t.height, t.width};
  zuArray* result = classId == zuClassLogical
                        ? zuCreateLogicalArray_730(2, dims)
                        : zuCreateUninitNumericArray(2, dims, classId, zuReal);
  if (!placeSingle(tif, t, result)) {
    zuDestroyArray(result);
    return nullptr;
  }
  return result;
}
