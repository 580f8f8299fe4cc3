// The request struct and its "filename", as both entry points take them.
#pragma once

#include "base/host_interface.h"

// Element 0 of the first input; refuses a call without a non-empty struct.
const zuArray* requestOf(int nrhs, const zuArray* prhs[]);

// The "filename" field; refuses a request without a character array there,
// before anything is opened.
const zuArray* filenameOf(const zuArray* request);
