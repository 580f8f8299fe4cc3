// The host's extension interface: the entry-point convention, errors and
// warnings. An error never returns: it unwinds to the host's call boundary.
#pragma once

#include "host/zu.h"

// The one function a module exports: result count, result slots, input count,
// inputs. Slots the module leaves null are reported as missing.
typedef void (*vopEntryPoint)(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);

extern "C" {
[[noreturn]] ZU_API void vopErrMsgIdAndTxt(const char* id, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
ZU_API void vopWarnMsgIdAndTxt(const char* id, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
}
