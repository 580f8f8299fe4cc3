// A URL as messages show it: without userinfo ("user:password@"), query
// string or fragment, which may hold a password or a presigned URL's
// signature.
#pragma once

#include <string>

std::string urlForMessages(const std::string& url);
