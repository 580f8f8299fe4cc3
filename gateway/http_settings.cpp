#include "gateway/http_settings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"

namespace {

// The variable's value if it is a number of at least 0, else fallback.
double numberFrom(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0) return fallback;
  return value;
}

// A header name is a token: letters, digits and these marks, nothing else
// (no space, no control character, no separator such as ':' or '@').
bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A value may hold tabs and bytes past ASCII, but no other control
// character: a CR or LF in it would end the header and begin another.
bool isValueCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7F);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The fault of a line that is not blank, or nullptr when it is a header.
const char* parseHeaderLine(const std::string& line, HttpHeader& header) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return "it has no colon";
  if (colon == 0) return "its name is empty";
  for (size_t i = 0; i < colon; ++i) {
    if (!isTokenCharacter(line[i])) {
      return "its name holds a space, a control character or a separator";
    }
  }
  size_t begin = colon + 1, end = line.size();
  while (begin < end && isBlank(line[begin])) ++begin;
  while (end > begin && isBlank(line[end - 1])) --end;
  for (size_t i = begin; i < end; ++i) {
    if (!isValueCharacter(line[i])) return "its value holds a CR or another control character";
  }
  header.name = line.substr(0, colon);
  // The reader's own: another Range would answer every read with the same
  // bytes, another If-Match would hide a changed file.
  if (strcasecmp(header.name.c_str(), "Range") == 0 ||
      strcasecmp(header.name.c_str(), "If-Match") == 0) {
    return "Range and If-Match are set by the reader itself";
  }
  header.value = line.substr(begin, end - begin);
  return nullptr;
}

}  // namespace

HeaderLines parseHeaderLines(const std::string& text) {
  HeaderLines parsed;
  int number = 0;
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool blank = true;
    for (char c : line) blank = blank && isBlank(c);
    if (blank) continue;
    HttpHeader header;
    if (const char* fault = parseHeaderLine(line, header)) {
      parsed.headers.clear();
      parsed.badLine = number;
      parsed.fault = fault;
      return parsed;
    }
    parsed.headers.push_back(std::move(header));
  }
  return parsed;
}

HttpSettings httpSettingsFromEnvironment() {
  HttpSettings s;
  s.connectTimeoutMs =
      std::lround(numberFrom("OVLEN_HTTP_CONNECT_TIMEOUT", s.connectTimeoutMs / 1000.0) * 1000.0);
  s.stallTimeoutSeconds = std::max(
      1L, std::lround(std::ceil(numberFrom("OVLEN_HTTP_STALL_TIMEOUT", s.stallTimeoutSeconds))));
  s.retries = static_cast<int>(std::min(100.0, numberFrom("OVLEN_HTTP_RETRIES", s.retries)));
  s.connections = static_cast<unsigned>(
      std::clamp(std::lround(numberFrom("OVLEN_HTTP_CONNECTIONS", s.connections)), 1L, 64L));
  if (const char* ca = std::getenv("OVLEN_HTTP_CA_FILE"); ca && *ca) s.caFile = ca;
  if (const char* text = std::getenv("OVLEN_HTTP_HEADERS"); text && *text) {
    HeaderLines lines = parseHeaderLines(text);
    if (lines.badLine) raiseError<kInvalidHttpHeaders>(lines.badLine, lines.fault);
    s.headers = std::move(lines.headers);
  }
  return s;
}
