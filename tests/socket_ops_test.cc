/*
 * Checks the start and stop state of the socket library, the wait on one descriptor and the
 * sorting of errno values. The started flag is shared by the whole process and is already set when
 * main begins, so a test that calls cleanup has to leave the library started again. Start
 * functions are passed in, which lets the tests count calls or force a failure.
 */
#include "lib/win32/SocketOps.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/Exception.h"
#include "platform/SocketErrors.h"

namespace quorvanta {
namespace {

int startCalls = 0;
int countingStart() {
  ++startCalls;
  return 0;
}
// A non-zero return is taken as an error number, whose strerror text ends up in the exception
// message.
int failingStart() { return ENOMEM; }

TEST(SocketOpsTest, LibraryIsStartedBeforeMainAndIgnoresSigpipe) {
  EXPECT_TRUE(SocketOps::isStarted());
  struct sigaction current;
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
  EXPECT_EQ(SIG_IGN, current.sa_handler);
}

TEST(SocketOpsTest, StartRunsOnceUntilCleanedUp) {
  startCalls = 0;
  SocketOps::startupWith(countingStart);
  EXPECT_EQ(0, startCalls);  // Already started.
  SocketOps::cleanup();
  EXPECT_FALSE(SocketOps::isStarted());
  SocketOps::startupWith(countingStart);
  EXPECT_EQ(1, startCalls);
  EXPECT_TRUE(SocketOps::isStarted());
}

TEST(SocketOpsTest, FailedStartThrowsSocketExceptionAndStaysStopped) {
  SocketOps::cleanup();
  try {
    SocketOps::startupWith(failingStart);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(0, e.getCode());
    EXPECT_EQ(std::string("Failed to start the socket library: ") + std::strerror(ENOMEM),
              e.getMessage());
  }
  EXPECT_FALSE(SocketOps::isStarted());
  // Starts the library again for the tests that run later in this process.
  SocketOps::startup();
  EXPECT_TRUE(SocketOps::isStarted());
}

TEST(SocketOpsDeathTest, FailedStartBeforeMainEndsTheProcess) {
  // The statement runs in a child process, so neither its cleanup nor its exit touches the state
  // of this one.
  EXPECT_EXIT(
      {
        SocketOps::cleanup();
        SocketOps::startOrExit(failingStart);
      },
      ::testing::ExitedWithCode(255),
      "Socket library start-up failed: \\[0\\] \"Failed to start the socket library: ");
}

TEST(SocketOpsTest, WaitRefusesNegativePartsAndReportsReadiness) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  short ready = -1;
  errno = 0;
  EXPECT_EQ(-1, SocketOps::wait(pair[0], POLLIN, 0, -1, &ready));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, SocketOps::wait(pair[0], POLLIN, 0, 1000, &ready));
  // A full second in the microseconds part is a valid wait.
  EXPECT_EQ(1, SocketOps::wait(pair[0], POLLOUT, 0, 1000000, &ready));
  EXPECT_NE(0, ready & POLLOUT);
  ::close(pair[0]);
  ::close(pair[1]);
  // A plain poll counts a closed descriptor as ready, with POLLNVAL set; wait must report it as a
  // failure with EBADF.
  EXPECT_EQ(-1, SocketOps::wait(pair[0], POLLIN, 0, 1000, &ready));
  EXPECT_EQ(EBADF, errno);
}

TEST(SocketErrorsTest, ClassifiesErrnoValues) {
  // EALREADY counts as in progress just like EINPROGRESS, while 0 and a refused connection belong
  // to none of the four classes.
  struct Case {
    int error;
    bool interrupted, invalid, wouldBlock, inProgress;
  } cases[] = {
      {EINTR, true, false, false, false},   {EINVAL, false, true, false, false},
      {EAGAIN, false, false, true, false},  {EWOULDBLOCK, false, false, true, false},
      {EINPROGRESS, false, false, false, true}, {EALREADY, false, false, false, true},
      {ECONNREFUSED, false, false, false, false}, {0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.interrupted, platform::isInterruptedError(c.error));
    EXPECT_EQ(c.invalid, platform::isInvalidArgumentError(c.error));
    EXPECT_EQ(c.wouldBlock, platform::isWouldBlockError(c.error));
    EXPECT_EQ(c.inProgress, platform::isInProgressError(c.error));
  }
}

}  // namespace
}  // namespace quorvanta
