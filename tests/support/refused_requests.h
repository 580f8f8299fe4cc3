// Requests that each make a read fail in one of the ways the module refuses,
// over small files written for them, each with the record the module raises
// and its text as the host gets it. The message table's test checks that
// each reaches the host with exactly that identifier and text; the repeated
// failures' test that thousands of them leave nothing behind.
#pragma once

#include <string>
#include <vector>

#include "base/messages.h"
#include "host/host_call.h"
#include "tests/support/temp_dir.h"

struct RefusedRequest {
  std::string name;
  ArrayPtr request;  // null: the call gets no input at all
  const Message* record;
  std::string text;
  bool refuseScratch = false;  // every scratch allocation of the readers is refused
};

// The requests, over files written into dir.
std::vector<RefusedRequest> refusedRequests(const TempDir& dir);

// One call of the entry point with the request, warnings collected quietly.
HostCallResult callRefused(const RefusedRequest& refused, size_t memoryLimit = 0);
