/*
 * Cuts a URL's tail first, then its userinfo, so an '@' in the query is never searched.
 */
#include "gateway/url_text.h"

std::string urlForMessages(const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = shown.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t pathStart = shown.find('/', hostStart);
  // The last '@' before the path ends the userinfo.
  const size_t at =
      shown.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at != std::string::npos && at >= hostStart) shown.erase(hostStart, at + 1 - hostStart);
  return shown;
}
