// Arbitrary requests against a few valid files: every field present or not
// ("damaged" among them), of any class, with any value (NaN, infinities,
// negatives, huge numbers), regions of any shape, any number of result
// slots. Each is read with "threads" 1 and 2, which must end alike, and
// sometimes with a fuzzed count.
#include <fuzzer/FuzzedDataProvider.h>
#include <tiffio.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_support.h"

namespace {

// A tileSize of 0 means strips; otherwise tiles are square, and the side has to be a multiple of
// 16, as libtiff asks of tile dimensions.
struct FixtureImage {
  uint32_t width, height, tileSize;
  uint16_t bits, samples, planar, photometric, compression;
};

// Stripped and tiled, contiguous and separate, packed and colour-converted.
const FixtureImage kImages[] = {
    {37, 23, 0, 8, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, COMPRESSION_LZW},
    {40, 30, 0, 16, 2, PLANARCONFIG_SEPARATE, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
    {50, 45, 16, 1, 1, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS},
    {33, 20, 16, 3, 4, PLANARCONFIG_SEPARATE, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE},
    {35, 21, 16, 8, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, COMPRESSION_JPEG},
};

// Fills the image with bytes that follow from their place: in the tile of plane 1 at x = 16, y =
// 16, byte 2 is 2 * 7 + 16 + 3 * 16 + 1 = 79. The tags are set first because libtiff computes the
// buffer sizes below from them.
void writeFixture(const FixtureImage& im, const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) std::abort();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, im.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, im.planar);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, im.compression);
  // Contiguous data keeps a pixel's samples together and takes one pass as plane 0; separate data
  // takes one pass per sample, with p as the plane.
  const uint16_t planes = im.planar == PLANARCONFIG_SEPARATE ? im.samples : 1;
  if (im.tileSize) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, im.tileSize);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, im.tileSize);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint16_t p = 0; p < planes; ++p) {
      // Edge tiles are written at full size: at a width of 50 and tiles of 16, x takes 0, 16, 32
      // and 48, and the last tile holds just 2 columns of the image.
      for (uint32_t y = 0; y < im.height; y += im.tileSize) {
        for (uint32_t x = 0; x < im.width; x += im.tileSize) {
          for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(i * 7 + x + 3 * y + p);
          TIFFWriteTile(tif, tile.data(), x, y, 0, p);
        }
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5u);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Rows go in ascending order within a plane, and planes one after another, since libtiff's
    // compressing encoders can't jump about between the rows of a strip.
    for (uint16_t p = 0; p < planes; ++p) {
      for (uint32_t y = 0; y < im.height; ++y) {
        for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 5 + y * 3 + p);
        TIFFWriteScanline(tif, line.data(), y, p);
      }
    }
  }
  TIFFClose(tif);
}

// The files are written at the first call and kept for the rest of the process. They sit behind
// unique_ptr because a MemoryFile can be neither copied nor moved.
std::vector<std::unique_ptr<MemoryFile>>& fixtureFiles() {
  static std::vector<std::unique_ptr<MemoryFile>> files = [] {
    std::vector<std::unique_ptr<MemoryFile>> made;
    for (const FixtureImage& im : kImages) {
      made.push_back(std::make_unique<MemoryFile>());
      writeFixture(im, made.back()->path());
    }
    return made;
  }();
  return files;
}

// Draws from one of four sources: the listed values, whole numbers from -3 to 70, the same with a
// fraction added, or a finite double of any size. Once the input bytes run out, the provider
// returns the lowest value of a range, which here leads to NaN.
double interestingNumber(FuzzedDataProvider& p) {
  static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    0.0,
                                    -0.5,
                                    0.7,
                                    2.9,
                                    -1.0,
                                    65536.0,
                                    65537.0,
                                    4294967295.0,
                                    4294967296.0,
                                    9223372036854775807.0,
                                    -9223372036854775808.0,
                                    1e300,
                                    -1e300,
                                    std::numeric_limits<double>::denorm_min()};
  switch (p.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kSpecial[p.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)];
    case 1:
      return p.ConsumeIntegralInRange<int>(-3, 70);
    case 2:
      return p.ConsumeIntegralInRange<int>(-3, 70) + p.ConsumeProbability<double>();
    default:
      return p.ConsumeFloatingPoint<double>();
  }
}

// Puts v into the first element only; a class without a case below keeps the array as it was
// created.
zuArray* numericOfClass(zuClassID classId, size_t n, double v) {
  const size_t dims[2] = {1, n};
  zuArray* a = zuCreateNumericArray(2, dims, classId, zuReal);
  if (n == 0) return a;
  void* d = zuGetData(a);
  const bool finite = std::isfinite(v);
  // Truncation and fmod bring the value into -127 to 127: 300.7 becomes 300, then 44, and -200.5
  // becomes -72, stored as 72 in uint16. NaN and infinities become 0, because converting them to
  // an integer is undefined in C++.
  const double c = finite ? std::fmod(std::trunc(v), 128.0) : 0.0;  // fits every class
  switch (classId) {
    case zuClassDouble:
      static_cast<double*>(d)[0] = v;
      break;
    case zuClassSingle:
      // Narrowing a finite double beyond float's range is undefined, so a value such as 1e300
      // turns into 0; NaN and infinities convert as they are.
      static_cast<float*>(d)[0] = finite && std::fabs(v) > 3e38 ? 0.f : float(v);
      break;
    case zuClassInt8:
      static_cast<int8_t*>(d)[0] = int8_t(c);
      break;
    case zuClassUint16:
      static_cast<uint16_t*>(d)[0] = uint16_t(std::fabs(c));
      break;
    case zuClassInt64:
      static_cast<int64_t*>(d)[0] = int64_t(c);
      break;
    default:
      break;
  }
  return a;
}

// A value of any kind: mostly a numeric scalar, sometimes something else.
zuArray* anyValue(FuzzedDataProvider& p, int depth);

// Each field is left out about one time in ten; the kept names stay packed at the front of chosen,
// and nfields counts them.
zuArray* regionValue(FuzzedDataProvider& p, int depth) {
  const char* names[] = {"start", "incr", "stop"};
  const size_t elements = p.ConsumeIntegralInRange<size_t>(0, 3);
  const char* chosen[3];
  int nfields = 0;
  for (const char* name : names) {
    if (p.ConsumeProbability<double>() < 0.9) chosen[nfields++] = name;
  }
  zuArray* s = zuCreateStructMatrix_730(1, elements, nfields, chosen);
  for (size_t e = 0; e < elements; ++e) {
    for (int f = 0; f < nfields; ++f) zuSetField_730(s, e, chosen[f], anyValue(p, depth + 1));
  }
  return s;
}

// Kinds 0 to 8 each give a particular shape or class, the other seven of sixteen a double scalar.
// Exhausted input draws kind 0, the empty matrix, so the recursion ends there.
zuArray* anyValue(FuzzedDataProvider& p, int depth) {
  const int kind = p.ConsumeIntegralInRange<int>(0, 15);
  switch (kind) {
    case 0:
      return zuCreateDoubleMatrix_730(0, 0, zuReal);
    case 1:
      return zuCreateString("7");
    case 2: {
      const size_t dims[2] = {1, 1};
      zuArray* a = zuCreateLogicalArray_730(2, dims);
      zuGetLogicals(a)[0] = p.ConsumeBool();
      return a;
    }
    case 3:
      return numericOfClass(zuClassInt8, 1, interestingNumber(p));
    case 4:
      return numericOfClass(zuClassUint16, 1, interestingNumber(p));
    case 5:
      return numericOfClass(zuClassInt64, 1, interestingNumber(p));
    case 6:
      return numericOfClass(zuClassSingle, 1, interestingNumber(p));
    case 7:
      return numericOfClass(zuClassDouble, 3, interestingNumber(p));
    // The depth bounds the nesting, as a region's fields are drawn one level deeper. From depth 0
    // a region can hold another at depth 1, whose own fields at depth 2 get the scalar 1 in place
    // of a third.
    case 8:
      return depth < 2 ? regionValue(p, depth) : zuCreateDoubleScalar(1);
    default:
      return zuCreateDoubleScalar(interestingNumber(p));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  auto& files = fixtureFiles();
  const std::string& path = files[p.ConsumeIntegralInRange<size_t>(0, files.size() - 1)]->path();

  const char* names[6];
  int nfields = 0;
  const bool hasFilename = p.ConsumeProbability<double>() < 0.95;
  const bool hasIndex = p.ConsumeBool();
  const bool hasOffset = p.ConsumeProbability<double>() < 0.2;
  const bool hasRegion = p.ConsumeProbability<double>() < 0.8;
  const bool hasDamaged = p.ConsumeProbability<double>() < 0.3;
  if (hasFilename) names[nfields++] = "filename";
  if (hasIndex) names[nfields++] = "index";
  if (hasOffset) names[nfields++] = "offset";
  if (hasRegion) names[nfields++] = "pixelregion";
  if (hasDamaged) names[nfields++] = "damaged";
  names[nfields++] = "threads";
  const size_t elements = p.ConsumeIntegralInRange<size_t>(0, 2);
  ArrayPtr request(zuCreateStructMatrix_730(1, elements, nfields, names));
  for (size_t e = 0; e < elements; ++e) {
    if (hasFilename) {
      zuSetField_730(
          request.get(), e, "filename",
          p.ConsumeProbability<double>() < 0.9 ? zuCreateString(path.c_str()) : anyValue(p, 1));
    }
    if (hasIndex) zuSetField_730(request.get(), e, "index", anyValue(p, 1));
    if (hasOffset) zuSetField_730(request.get(), e, "offset", anyValue(p, 1));
    if (hasRegion) {
      zuSetField_730(request.get(), e, "pixelregion",
                     p.ConsumeProbability<double>() < 0.8 ? regionValue(p, 0) : anyValue(p, 0));
    }
    if (hasDamaged) {
      // One draw splits three ways: below 0.45 gives "zero", from there to 0.9 "error", and the
      // last tenth a value of any kind.
      const double pick = p.ConsumeProbability<double>();
      zuSetField_730(request.get(), e, "damaged",
                     pick < 0.45  ? zuCreateString("zero")
                     : pick < 0.9 ? zuCreateString("error")
                                  : anyValue(p, 1));
    }
  }

  HostCallOptions options;
  options.memoryLimit = kFuzzMemoryLimit;
  options.warningSink = [](const HostMessage&) {};
  options.resultCount = p.ConsumeIntegralInRange<int>(0, 4);
  std::vector<const zuArray*> inputs;
  // 0 passes no input at all, 1 a bare scalar in place of the struct, and 2 to 9 the request.
  const int inputKind = p.ConsumeIntegralInRange<int>(0, 9);
  if (inputKind == 1) inputs.push_back(zuCreateDoubleScalar(1));
  if (inputKind >= 2) inputs.push_back(request.get());
  // The inputs are plain pointers, so the scalar needs a holder here, as the request already has
  // one; for other kinds this is null.
  ArrayPtr stray(inputKind == 1 ? const_cast<zuArray*>(inputs[0]) : nullptr);
  // Sets "threads" in every element of the request, then calls.
  auto callWithThreads = [&](auto makeValue) {
    // makeValue runs once per element, so each gets an array of its own; the request's other
    // fields stay the same from call to call.
    for (size_t e = 0; e < elements; ++e) zuSetField_730(request.get(), e, "threads", makeValue());
    return hostCall(vopFunction, inputs, options);
  };
  expectThreadsAlike([&](double threads) {
    return callWithThreads([threads] { return zuCreateDoubleScalar(threads); });
  });
  // A fuzzed count may be accepted or refused, so the outcome isn't compared; the call just has to
  // return.
  if (p.ConsumeProbability<double>() < 0.2) callWithThreads([&] { return anyValue(p, 1); });
  return 0;
}
