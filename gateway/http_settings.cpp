#include "gateway/http_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

}  // namespace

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
  return s;
}
