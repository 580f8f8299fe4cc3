// The request struct and its "filename", as both entry points take them.
#pragma once

#include "base/host_interface.h"

// Element 0 of the first input; refuses a call without a non-empty struct.
const zuArray* requestOf(int nrhs, const zuArray* prhs[]);

// The "filename" field as a terminated string in call memory (the caller
// frees it). Refuses, before anything is opened, a request without a
// character array there, or with one that holds a NUL: libtiff would open
// the name up to it, which may be another file.
char* filenameOf(const zuArray* request);
