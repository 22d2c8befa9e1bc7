// Task sleeps while the wall clock steps. This program reads the time of day
// through its own gettimeofday, moved by an offset the test sets (the
// machine's clock is never touched). A deadline taken from a wall clock that
// reads an hour ahead behaves as if the system time had been set back an hour
// during the sleep.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "agent_manager/AbstractExecution.h"
#include "gtest/gtest.h"

namespace {

std::atomic<long> wallClockOffsetSeconds(0);

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict now, void* __restrict zone) noexcept {
  long result = syscall(SYS_gettimeofday, now, zone);
  if (result == 0) now->tv_sec += wallClockOffsetSeconds;
  return static_cast<int>(result);
}

namespace quorvanta {
namespace {

class CountingTask : public AbstractExecution {
 public:
  CountingTask() : AbstractExecution(20, "Counter") {}
  void execute() override { ++calls; }
  int getInterval() override { return interval_; }
  std::atomic<int> calls{0};
};

TEST(WallClockStepTest, TaskGoesOnWhileTheWallClockReadsAnHourAhead) {
  timeval before;
  gettimeofday(&before, nullptr);
  wallClockOffsetSeconds = 3600;
  timeval after;
  gettimeofday(&after, nullptr);
  ASSERT_GE(after.tv_sec, before.tv_sec + 3600) << "the test's wall clock is in place";

  CountingTask task;
  std::future<void> done = std::async(std::launch::async, [&] { task.run(); });
  for (int i = 0; i < 2000 && task.calls < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(task.calls, 5) << "the task's sleeps waited for the wall clock";
  task.cancel();
  EXPECT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  wallClockOffsetSeconds = 0;
}

}  // namespace
}  // namespace quorvanta
