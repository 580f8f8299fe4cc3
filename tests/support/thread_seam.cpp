// Reads in the tests are small; a test that asks for several threads gets
// them however little each thread's share is, so that the threaded reads run
// on the tests' small files.
#include <cstdint>

extern "C" uint64_t ovlenBytesPerThread(int) {
  return 1;
}
