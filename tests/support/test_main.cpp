// The test binary's main(). Run as
//
//   ovlen_tests [GTEST_FLAGS]                    the tests
//   ovlen_tests --write-hostile-files DIR        no tests: the hostile-file
//                                                table's files, written into DIR
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/hostile_file_writer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--write-hostile-files") == 0) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s --write-hostile-files DIR\n", argv[0]);
      return 2;
    }
    // The table's builders check what they write with the test assertions;
    // outside a test a failing one is printed and recorded here.
    const bool written = writeHostileFiles(argv[2]);
    if (!written || ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
      std::fprintf(stderr, "%s: the hostile files could not all be written into %s\n", argv[0],
                   argv[2]);
      return 1;
    }
    return 0;
  }
  return RUN_ALL_TESTS();
}
