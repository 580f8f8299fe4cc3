// The number of file descriptors the process holds open, to show that a call
// closed the file it opened, whichever way it ended.
#pragma once

#include <cstddef>

size_t openFdCount();
