/*
 * Builds JSON text by plain string concatenation, without a document tree. The success and error
 * objects are put together from small helpers for arrays, messages and warning lists, and text
 * from the host goes through jsonString, which escapes what JSON or UTF-8 would not allow raw.
 * Array dimensions are written directly with std::to_string; the photometric value goes through
 * jsonNumber, so a NaN there becomes null.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>

#include "cli/half_float.h"

namespace cli {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  // Starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms of ASCII.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    // The narrowed second byte rules out overlong forms below U+0800 here, and surrogates on the
    // next line: U+D800 would be ed a0 80.
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // Comes before the reads below, so a sequence cut off by the end of the text gives 0 and is not
  // read past.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return n;
}

void appendEscapedByte(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", b);
  out += buf;
}

std::string arrayJson(const zuArray* a, const char* className) {
  std::string out = "{\"class\": ";
  out += jsonString(className);
  out += ", \"dims\": [";
  const size_t ndim = zuGetNumberOfDimensions_730(a);
  for (size_t i = 0; i < ndim; ++i) {
    if (i) out += ',';
    out += std::to_string(a->get_dimensions()[i]);
  }
  out += "]}";
  return out;
}

std::string messageJson(const HostMessage& m) {
  return "{\"id\": " + jsonString(m.id) + ", \"message\": " + jsonString(m.message) + "}";
}

std::string warningsJson(const std::vector<HostMessage>& warnings) {
  std::string out = "[";
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i) out += ", ";
    out += messageJson(warnings[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const size_t n = utf8SequenceLength(text, i);
      if (n == 0) {
        appendEscapedByte(out, b);
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20 || b == 0x7f) {
          appendEscapedByte(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[32];
  // Below 2^53 a whole double prints exactly without an exponent; others get 17 digits, enough to
  // read back the same double.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    // Negative zero would otherwise print as -0.
    if (buf[0] == '-' && buf[1] == '0' && buf[2] == '\0') return "0";
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", value);
  }
  return buf;
}

std::string successJson(const ImageResult& image, const zuArray* colormap, double photo,
                        const std::vector<HostMessage>& warnings) {
  std::string imageJson = arrayJson(image.array, imageClassName(image.array, image.halfFloats));
  // Goes in before the closing brace that arrayJson ended with, so the object must end in that one
  // character.
  imageJson.insert(imageJson.size() - 1,
                   image.rowMajor ? ", \"order\": \"C\"" : ", \"order\": \"F\"");
  return "{\"image\": " + imageJson +
         ", \"colormap\": " + arrayJson(colormap, zuClassName(zuGetClassID(colormap))) +
         ", \"Photo\": " + jsonNumber(photo) + ", \"warnings\": " + warningsJson(warnings) + "}";
}

std::string errorJson(const HostMessage& error, const std::vector<HostMessage>& warnings) {
  return "{\"error\": " + messageJson(error) + ", \"warnings\": " + warningsJson(warnings) + "}";
}

}  // namespace cli
