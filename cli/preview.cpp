/*
 * Renders an image array as interleaved 8-bit pixels, row by row, ready for PNG encoding.
 * makePreview checks the shape, fixes the channel count, sizes the buffer and calls buildPreview
 * with the data typed by its class; that picks the palette, CMYK, direct or scaled rendering. The
 * renderers write through a bare pointer without a bound, so the channel count must come from the
 * same tests, paletteEntries and isCmyk, by which buildPreview chooses.
 */
#include "cli/preview.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "cli/half_float.h"

namespace cli {

namespace {

// The source's extent and order, and the planes shown.
struct Layout : ImageShape {
  // Bytes per pixel in the output; planes, from the base, counts the samples in the source and can
  // be larger.
  int channels = 0;
};

// The source walked in the order of the PNG raster.
template <typename Fn>
void forEachPixel(const Layout& l, PreviewImage& out, Fn&& sampleToByte) {
  uint8_t* p = out.pixels.data();
  for (size_t r = 0; r < l.rows; ++r) {
    for (size_t c = 0; c < l.cols; ++c) {
      // The callback gets the index of the sample in the source, not its value.
      for (int s = 0; s < l.channels; ++s) *p++ = sampleToByte(l.at(r, c, static_cast<size_t>(s)));
    }
  }
}

// Linear map of the finite range [lo, hi] onto 0 .. 255. The halves keep
// hi − lo finite for ranges as wide as the doubles themselves.
class RangeScale {
 public:
  // With lo 0 and hi 1000 the span is 500; a value of 250 gives 125 / 500 = 0.25, then 63.75 +
  // 0.5, cut to 64.
  RangeScale(double lo, double hi) : lo_(lo * 0.5), span_(hi * 0.5 - lo * 0.5) {}
  uint8_t operator()(double v) const {
    // A constant image has span 0 and comes out black instead of dividing by zero.
    if (!std::isfinite(v) || !(span_ > 0)) return 0;
    double t = (v * 0.5 - lo_) / span_;
    if (!(t > 0)) return 0;
    if (t >= 1) return 255;
    return static_cast<uint8_t>(t * 255.0 + 0.5);
  }

 private:
  double lo_;
  double span_;
};

// Takes two passes: the first finds the range, the second maps it. All shown channels share one
// range, which keeps their proportions; planes that are not shown do not affect it.
template <typename T>
void scaledPreview(const T* data, const Layout& l, PreviewImage& out) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (size_t r = 0; r < l.rows; ++r) {
    for (size_t c = 0; c < l.cols; ++c) {
      for (size_t s = 0; s < static_cast<size_t>(l.channels); ++s) {
        const double v = static_cast<double>(data[l.at(r, c, s)]);
        // One infinite sample would otherwise make the range useless for all others.
        if (!std::isfinite(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  const RangeScale scale(lo, hi);  // no finite sample: lo > hi, every byte 0
  forEachPixel(l, out, [&](size_t i) { return scale(static_cast<double>(data[i])); });
}

// The colormap index a sample stands for; false when it is none.
template <typename T>
bool paletteIndex(T v, size_t entries, size_t* index) {
  if constexpr (std::is_floating_point_v<T>) {
    // The negated comparisons also refuse NaN. Fractions are cut off: 2.7 is index 2.
    if (!(v >= 0) || !(v < static_cast<T>(entries))) return false;
    *index = static_cast<size_t>(v);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    *index = v ? 1 : 0;
    return *index < entries;
  } else {
    // Must come before the unsigned cast, which would turn an int8 of -1 into 255, a valid index
    // in a map of 256 entries.
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return false;
    }
    const auto u = static_cast<std::make_unsigned_t<T>>(v);
    if (u >= entries) return false;
    *index = static_cast<size_t>(u);
    return true;
  }
}

template <typename T>
void palettePreview(const T* data, const Layout& l, const uint16_t* cmap, size_t entries,
                    PreviewImage& out) {
  uint8_t* p = out.pixels.data();
  for (size_t r = 0; r < l.rows; ++r) {
    for (size_t c = 0; c < l.cols; ++c) {
      size_t index = 0;
      const bool known = paletteIndex(data[l.at(r, c, 0)], entries, &index);
      // The colormap is column-major with one column per colour: with 256 entries, index 10 reads
      // elements 10, 266 and 522. Dividing by 257 takes 65535 to 255 exactly. A sample without an
      // entry is painted black.
      for (size_t k = 0; k < 3; ++k) {
        *p++ = known ? static_cast<uint8_t>(cmap[k * entries + index] / 257) : 0;
      }
    }
  }
}

// A sample of a CMYK image as the fraction of full ink it stands for, on the
// scale of its class; NaN for a sample that stands for none.
template <typename T>
double inkOf(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? 1.0 : 0.0;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
    return v < 0 ? 0.0 : v > 1 ? 1.0 : static_cast<double>(v);
  } else {
    // The whole range of the type counts, so for int8 -128 is no ink and 127 is full ink.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    return (static_cast<double>(v) - lo) / (hi - lo);
  }
}

// There is no upper clamp: callers must pass at most 1, which gives 255.5 and is cut to 255.
uint8_t byteOf(double fraction) {
  if (!(fraction >= 0)) return 0;  // NaN too
  return static_cast<uint8_t>(fraction * 255.0 + 0.5);
}

template <typename T>
void cmykPreview(const T* data, const Layout& l, PreviewImage& out) {
  uint8_t* p = out.pixels.data();
  for (size_t r = 0; r < l.rows; ++r) {
    for (size_t c = 0; c < l.cols; ++c) {
      // For uint8, a black of 51 is 0.2 ink and leaves 0.8; a cyan of 102 is 0.4 ink, so red is
      // 0.6 * 0.8 = 0.48, byte 122. A NaN in black turns the three colours to 0.
      const double white = 1 - inkOf(data[l.at(r, c, 3)]);  // what black ink leaves
      for (size_t s = 0; s < 3; ++s) *p++ = byteOf((1 - inkOf(data[l.at(r, c, s)])) * white);
      if (l.channels == 4) *p++ = byteOf(inkOf(data[l.at(r, c, 4)]));
    }
  }
}

// With fewer than four planes there is no black to read, and the image is rendered like any other.
bool isCmyk(double photo, size_t planes) {
  return photo == 5 && planes >= 4;
}

// The colormap's entry count when the image is to go through it, else 0.
size_t paletteEntries(const zuArray* colormap, double photo) {
  // The class check is what permits buildPreview to read the map as uint16_t. A map with no
  // entries also gives 0, so the image is then shown without it.
  if (photo != 3 || !colormap || zuGetClassID(colormap) != zuClassUint16) return 0;
  if (zuGetNumberOfDimensions_730(colormap) != 2) return 0;
  const size_t* d = colormap->get_dimensions();
  return d[1] == 3 ? d[0] : 0;
}

template <typename T>
void buildPreview(const T* data, const Layout& l, const zuArray* colormap, double photo,
                  PreviewImage& out) {
  // The palette and CMYK tests come first, or uint8 samples would be copied as if they were gray
  // or RGB. Logical and uint8 samples keep a fixed scale; the other types are stretched to their
  // own range.
  if (const size_t entries = paletteEntries(colormap, photo)) {
    palettePreview(data, l, static_cast<const uint16_t*>(zuGetData(colormap)), entries, out);
  } else if (isCmyk(photo, l.planes)) {
    cmykPreview(data, l, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    forEachPixel(l, out, [&](size_t i) { return data[i] ? uint8_t{255} : uint8_t{0}; });
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    forEachPixel(l, out, [&](size_t i) { return data[i]; });
  } else {
    scaledPreview(data, l, out);
  }
}

// Half floats widened to float, to be previewed as float32 is.
std::vector<float> halfFloatValues(const zuArray* image) {
  const auto* bits = static_cast<const uint16_t*>(zuGetData(image));
  std::vector<float> values(zuGetNumberOfElements(image));
  for (size_t i = 0; i < values.size(); ++i) values[i] = halfToFloat(bits[i]);
  return values;
}

}  // namespace

bool makePreview(const ImageResult& result, const zuArray* colormap, double photo,
                 PreviewImage* out, std::string* error) {
  const zuArray* image = result.array;
  if (!image) {
    *error = "there is no image to preview";
    return false;
  }
  Layout l;
  // Assigns only the base part; channels stays 0 until it is chosen below.
  static_cast<ImageShape&>(l) = imageShapeOf(image, result.rowMajor);
  if (l.rows == 0 || l.cols == 0) {
    *error = "the image is empty; a PNG preview needs at least one pixel";
    return false;
  }
  if (l.planes == 0) {
    *error = "the image has no samples";
    return false;
  }
  if (paletteEntries(colormap, photo) != 0) {
    l.channels = 3;
  } else if (isCmyk(photo, l.planes)) {
    // Only a fifth plane that is also the last becomes a fourth channel; with six or more, the
    // extra planes are dropped.
    l.channels = l.planes == 5 ? 4 : 3;
  } else {
    // One to four planes are shown as they are; of five or more, the first three.
    l.channels = l.planes <= 4 ? static_cast<int>(l.planes) : 3;
  }

  // Built locally and moved out at the end, so *out is unchanged on failure.
  PreviewImage p;
  p.height = l.rows;
  p.width = l.cols;
  p.channels = l.channels;
  const size_t pixels = l.rows * l.cols;
  // Keeps the multiplication by up to four channels below from overflowing.
  if (pixels > std::numeric_limits<size_t>::max() / 4) {
    *error = "the image is too large for a preview";
    return false;
  }
  p.pixels.resize(pixels * static_cast<size_t>(l.channels));

  // Has to come before the switch, which knows only classes and has no case for half floats.
  if (holdsHalfFloats(image, result.halfFloats)) {
    const std::vector<float> values = halfFloatValues(image);
    buildPreview(values.data(), l, colormap, photo, p);
    *out = std::move(p);
    return true;
  }
  const void* data = zuGetData(image);
  switch (zuGetClassID(image)) {
    case zuClassLogical:
      buildPreview(static_cast<const bool*>(data), l, colormap, photo, p);
      break;
    case zuClassInt8:
      buildPreview(static_cast<const int8_t*>(data), l, colormap, photo, p);
      break;
    case zuClassUint8:
      buildPreview(static_cast<const uint8_t*>(data), l, colormap, photo, p);
      break;
    case zuClassInt16:
      buildPreview(static_cast<const int16_t*>(data), l, colormap, photo, p);
      break;
    case zuClassUint16:
      buildPreview(static_cast<const uint16_t*>(data), l, colormap, photo, p);
      break;
    case zuClassInt32:
      buildPreview(static_cast<const int32_t*>(data), l, colormap, photo, p);
      break;
    case zuClassUint32:
      buildPreview(static_cast<const uint32_t*>(data), l, colormap, photo, p);
      break;
    case zuClassInt64:
      buildPreview(static_cast<const int64_t*>(data), l, colormap, photo, p);
      break;
    case zuClassUint64:
      buildPreview(static_cast<const uint64_t*>(data), l, colormap, photo, p);
      break;
    case zuClassSingle:
      buildPreview(static_cast<const float*>(data), l, colormap, photo, p);
      break;
    case zuClassDouble:
      buildPreview(static_cast<const double*>(data), l, colormap, photo, p);
      break;
    default:
      *error =
          std::string("images of class ") + zuClassName(zuGetClassID(image)) + " have no preview";
      return false;
  }
  *out = std::move(p);
  return true;
}

}  // namespace cli
