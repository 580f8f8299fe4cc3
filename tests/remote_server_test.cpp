// The test web server itself: nginx starts, answers, and is gone once
// stopped, leaving no process behind.
#include "tests/support/remote_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

TEST(RemoteServer, StartsAndStopsLeavingNoProcess) {
  TempDir root;
  RemoteServer server(root.path());
  ASSERT_TRUE(server.running());
  const pid_t nginx = server.nginxPid();
  ASSERT_GT(nginx, 0);
  EXPECT_EQ(::kill(nginx, 0), 0);
  server.stop();
  errno = 0;
  EXPECT_EQ(::kill(nginx, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}
