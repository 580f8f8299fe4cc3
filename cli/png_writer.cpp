/*
 * Compresses a raster into a PNG held in a string. encodePng checks the raster and starts encode,
 * which drives libpng row by row; the callbacks append the bytes to the Sink's string or leave an
 * error text in it. The caller's string is replaced only once encoding has succeeded, so a failure
 * leaves no partial PNG there.
 */
#include "cli/png_writer.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// libpng reports errors by longjmp. Nothing between the setjmp below and a
// libpng call owns a C++ object, and no C++ exception crosses libpng: the
// output callback catches its own and turns them into png_error.
struct Sink {
  std::string* out;
  // A fixed buffer lets recordError store the text without allocating; snprintf cuts longer
  // messages to 255 characters.
  char message[256];
};

void appendOutput(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  // The flag takes the failure out of the handler: png_error jumps away, and a jump out of a catch
  // block would skip the end of the exception's handling.
  bool ok = true;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory while encoding the PNG");
}

// The bytes are already in the string, so there is nothing to flush.
void flushOutput(png_structp) {}

void recordError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

// Without this callback libpng would print its warnings to stderr.
void ignoreWarning(png_structp, png_const_charp) {}

int colorType(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    // Stands for 4 channels, as encodePng has refused anything outside 1 to 4.
    default:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// 0 on success; otherwise sink.message says why.
int encode(const PreviewImage& image, Sink& sink) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, recordError, ignoreWarning);
  if (!png) {
    std::snprintf(sink.message, sizeof sink.message, "libpng could not be set up");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.message, sizeof sink.message, "libpng could not be set up");
    return 1;
  }
  // A libpng error in the calls below lands here a second time with a nonzero value; both
  // structures are then freed, and the message is already in the sink.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 1;
  }
  const png_uint_32 width = static_cast<png_uint_32>(image.width);
  const png_uint_32 height = static_cast<png_uint_32>(image.height);
  // libpng's own default limit is a million pixels a side; PNG allows 2^31 − 1.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png, &sink, appendOutput, flushOutput);
  png_set_IHDR(png, info, width, height, 8, colorType(image.channels), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = image.width * static_cast<size_t>(image.channels);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 0;
}

}  // namespace

bool encodePng(const PreviewImage& image, std::string* png, std::string* error) {
  // These checks come before encode because it narrows both sides to 32 bits and reads rows by
  // pointer: a raster of 3 by 2 in RGB must hold exactly 18 bytes, or the last row would be read
  // past the end.
  if (image.width == 0 || image.height == 0 || image.width > PNG_UINT_31_MAX ||
      image.height > PNG_UINT_31_MAX || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != image.width * image.height * static_cast<size_t>(image.channels)) {
    *error = "the preview has no size that PNG can hold";
    return false;
  }
  std::string out;
  Sink sink{&out, {0}};
  if (encode(image, sink) != 0) {
    *error = std::string("PNG encoding failed: ") + sink.message;
    return false;
  }
  *png = std::move(out);
  return true;
}

}  // namespace cli
