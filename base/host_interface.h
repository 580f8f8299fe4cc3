// The host interface the module is written against: arrays, struct fields and
// call memory, the entry-point convention, errors and warnings. Errors raised
// through it never return.
#pragma once

#include "host/vop.h"
#include "host/zu.h"

#define OVLEN_EXPORT __attribute__((visibility("default")))
