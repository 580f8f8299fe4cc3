// Reads in the tests are small; a test that asks for several threads gets
// them however little each thread's share is, so that the threaded reads run
// on the tests' small files. The test of the cost model turns this off.
#include "tests/support/thread_seam.h"

bool gThreadsAsAsked = true;

extern "C" int ovlenThreadsAsAsked(void) {
  return gThreadsAsAsked ? 1 : 0;
}
