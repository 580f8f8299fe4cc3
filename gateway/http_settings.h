// How reads over HTTP wait, retry and identify themselves. Defaults suit a
// web server or object store across a network; the environment overrides
// each, for a slow link, a private CA or a private server:
//   OVLEN_HTTP_CONNECT_TIMEOUT  seconds to connect (10)
//   OVLEN_HTTP_STALL_TIMEOUT    seconds without a byte before a transfer is
//                               given up (30; whole seconds, at least 1)
//   OVLEN_HTTP_RETRIES          retries after a failure that may pass (5)
//   OVLEN_HTTP_CONNECTIONS      connections a read fetches its ranges on at
//                               once (8; at least 1, at most 64)
//   OVLEN_HTTP_CA_FILE          the CA certificates to verify servers with,
//                               in place of the system's
//   OVLEN_HTTP_HEADERS          request headers sent on every request, one
//                               "Name: value" a line (LF or CR LF; blank
//                               lines ignored), such as an Authorization
// A value that is not a number (or is negative) leaves the default. A
// header line that is not one is refused; no message shows a header's
// value, which is often a credential.
#pragma once

#include <string>
#include <vector>

struct HttpHeader {
  std::string name, value;  // value without the spaces around it; may be empty
};

struct HttpSettings {
  long connectTimeoutMs = 10000;
  long stallTimeoutSeconds = 30;
  int retries = 5;
  unsigned connections = 8;
  // The wait before retry n (from 0) is a random part, from half to all,
  // of min(backoffCapMs, backoffFirstMs * 2^n): parallel reads that failed
  // together do not come back together.
  long backoffFirstMs = 200;
  long backoffCapMs = 10000;
  std::string caFile;  // empty: the system's store
  std::vector<HttpHeader> headers;
};

// The headers of OVLEN_HTTP_HEADERS' text, or the first line that is not
// one: its number and what is wrong with it, in words that quote nothing of
// the line.
struct HeaderLines {
  std::vector<HttpHeader> headers;
  int badLine = 0;  // from 1; 0 when every line is a header or blank
  const char* fault = "";
};

HeaderLines parseHeaderLines(const std::string& text);

// Read once per call. Raises invalidHttpHeaders for a line of
// OVLEN_HTTP_HEADERS that is not a header.
HttpSettings httpSettingsFromEnvironment();
