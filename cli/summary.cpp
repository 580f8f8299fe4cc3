/*
 * Builds the summary and message texts as strings and leaves the printing to the caller. The
 * summary joins the descriptions of image, colormap and photometric value; the image's falls back
 * on the plain array description unless the array is row-major.
 */
#include "cli/summary.h"

#include <cmath>

#include "cli/half_float.h"
#include "cli/image_shape.h"
#include "cli/json_writer.h"

namespace cli {

namespace {

const char* photometricName(double photo) {
  struct Name {
    double value;
    const char* name;
  };
  static const Name kNames[] = {
      {0, "MinIsWhite"}, {1, "MinIsBlack"}, {2, "RGB"},        {3, "Palette"},       {4, "Mask"},
      {5, "Separated"},  {6, "YCbCr"},      {8, "CIELab"},     {9, "ICCLab"},        {10, "ITULab"},
      {32803, "CFA"},    {32844, "LogL"},   {32845, "LogLuv"}, {34892, "LinearRaw"},
  };
  // The comparison is exact, so a fractional value or one missing from the table yields null, and
  // the caller then shows the bare number.
  for (const Name& n : kNames) {
    if (n.value == photo) return n.name;
  }
  return nullptr;
}

}  // namespace

std::string describeArray(const zuArray* array) {
  if (!array) return "none";
  std::string out;
  const size_t ndim = zuGetNumberOfDimensions_730(array);
  for (size_t i = 0; i < ndim; ++i) {
    if (i) out += " x ";
    out += std::to_string(array->get_dimensions()[i]);
  }
  out += ' ';
  out += zuClassName(zuGetClassID(array));
  return out;
}

std::string describeImage(const ImageResult& image) {
  if (!image.array) return describeArray(image.array);
  const char* className = imageClassName(image.array, image.halfFloats);
  if (!image.rowMajor) {
    std::string out = describeArray(image.array);
    // Keeps everything up to the last space and replaces only the class: "151 x 157 uint16"
    // becomes "151 x 157 float16" for half floats. This relies on the class name being the last
    // word.
    return out.substr(0, out.rfind(' ') + 1) + className;
  }
  const ImageShape s = imageShapeOf(image.array, true);
  std::string out = std::to_string(s.rows) + " x " + std::to_string(s.cols);
  // A single plane is left out, so one gray plane reads "151 x 157".
  if (s.planes != 1) out += " x " + std::to_string(s.planes);
  return out + ' ' + className + ", row-major";
}

std::string describePhotometric(double photo) {
  // NaN and the infinities are handled before jsonNumber, as JSON has no number for them.
  if (std::isnan(photo)) return "unknown (NaN)";
  if (std::isinf(photo)) return photo > 0 ? "inf" : "-inf";
  std::string out = jsonNumber(photo);
  if (const char* name = photometricName(photo)) out += std::string(" (") + name + ")";
  return out;
}

std::string summaryText(const ImageResult& image, const zuArray* colormap, double photo) {
  std::string out = "image:       " + describeImage(image) + "\n";
  out += "colormap:    ";
  // An empty colormap counts as none but still shows its dimensions and class in parentheses.
  out += zuIsEmpty(colormap) ? "none (" + describeArray(colormap) + ")" : describeArray(colormap);
  out += "\nphotometric: " + describePhotometric(photo) + "\n";
  return out;
}

std::string messageLine(const char* kind, const HostMessage& message) {
  std::string out = std::string(kind) + " [" + message.id + "]: " + message.message;
  // An empty message still gets its line feed, since the text then ends in the space after the
  // colon.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace cli
