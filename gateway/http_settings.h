// How reads over HTTP wait and retry. Defaults suit a web server or object
// store across a network; the environment overrides each, for a slow link
// or a private CA:
//   OVLEN_HTTP_CONNECT_TIMEOUT  seconds to connect (10)
//   OVLEN_HTTP_STALL_TIMEOUT    seconds without a byte before a transfer is
//                               given up (30; whole seconds, at least 1)
//   OVLEN_HTTP_RETRIES          retries after a failure that may pass (5)
//   OVLEN_HTTP_CONNECTIONS      connections a read fetches its ranges on at
//                               once (8; at least 1, at most 64)
//   OVLEN_HTTP_CA_FILE          the CA certificates to verify servers with,
//                               in place of the system's
// A value that is not a number (or is negative) leaves the default.
#pragma once

#include <string>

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
};

HttpSettings httpSettingsFromEnvironment();
