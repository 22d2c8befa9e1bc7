// Which processes lie below which, by the parents /proc gives now.

#include "platform/ProcessAncestry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LeftProcesses.h"
#include "WaitUntil.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {
namespace {

// A child of this process and its own child, a grandchild that outlives it
// and comes back here (the subreaper), as a daemon's final process goes to
// the keeper of its start.
TEST(ProcessAncestryTest, AnOrphanStaysBelowTheSubreaperThatAdoptsIt) {
  qvtest::Subreaper reaper;
  int ids[2];
  ASSERT_EQ(0, pipe(ids));
  pid_t child = fork();
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      pause();
      _exit(0);
    }
    ssize_t ignored = write(ids[1], &grandchild, sizeof grandchild);
    (void)ignored;
    pause();
    _exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof grandchild), read(ids[0], &grandchild, sizeof grandchild));
  close(ids[0]);
  close(ids[1]);
  const long self = getpid();
  const unsigned long long selfStart = processStartTime(self);
  const unsigned long long started = processStartTime(grandchild);

  EXPECT_TRUE(descendsFrom(grandchild, started, child, 0));
  EXPECT_TRUE(descendsFrom(grandchild, started, self, selfStart));
  EXPECT_FALSE(descendsFrom(grandchild, started, self, selfStart + 1)) << "a reused id";
  EXPECT_FALSE(descendsFrom(grandchild, started + 1, self, 0)) << "a reused id";
  EXPECT_FALSE(descendsFrom(self, selfStart, grandchild, 0));
  EXPECT_EQ(2u, descendantsOf(self).size());

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(waitUntil([&] { return descendantsOf(self).size() == 1; }));
  EXPECT_FALSE(descendsFrom(grandchild, started, child, 0));
  EXPECT_TRUE(descendsFrom(grandchild, started, self, selfStart));
  EXPECT_EQ(grandchild, descendantsOf(self).front().pid);
  EXPECT_EQ(started, descendantsOf(self).front().startTime);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
