#include "agent_manager/AbstractExecution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingLogger.h"
#include "gtest/gtest.h"
#include "lib/Exception.h"
#include "platform/MonotonicSleeper.h"
#include "zthread/CountedPtr.h"
#include "zthread/Thread.h"

namespace quorvanta {
namespace {

using std::chrono::seconds;

// Counts its units of work; the first one can be held until released.
class CountingTask : public AbstractExecution {
 public:
  explicit CountingTask(int interval) : AbstractExecution(interval, "Counter") {}

  void execute() override {
    int n = ++calls;
    if (n == 1) {
      entered.set_value();
      if (holdFirst) released.get_future().wait();
    }
    if (throwOnFirst && n == 1)
      throw ProcessingException(__FILE__, __LINE__, "unit failed", 0);
  }
  int getInterval() override { return interval_; }

  std::atomic<int> calls{0};
  bool holdFirst = false;
  bool throwOnFirst = false;
  std::promise<void> entered;
  std::promise<void> released;
};

TEST(AbstractExecutionTest, CancelDuringExecuteFinishesTheUnitAndSkipsTheSleep) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask task(600000);
  task.holdFirst = true;
  std::future<void> done = std::async(std::launch::async, [&] { task.run(); });
  task.entered.get_future().wait();
  task.cancel();
  task.released.set_value();
  ASSERT_EQ(std::future_status::ready, done.wait_for(seconds(20)));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(log.has("INFO", "Running Counter"));
  EXPECT_TRUE(log.has("INFO", "Counter was canceled."));
  EXPECT_FALSE(log.has("ERROR", ""));
}

TEST(AbstractExecutionTest, CancelDuringSleepEndsAfterTheSleepWithoutError) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask task(400);
  std::future<void> done = std::async(std::launch::async, [&] { task.run(); });
  task.entered.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the sleep
  task.cancel();
  ASSERT_EQ(std::future_status::ready, done.wait_for(seconds(20)));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(task.isCanceled());
  EXPECT_FALSE(log.has("ERROR", ""));
}

TEST(AbstractExecutionTest, IntervalIsMeasuredOnTheMonotonicClock) {
  std::atomic<int64_t> now{5000};
  std::atomic<int> reads{0};
  platform::setMonotonicClockForTesting([&] {
    ++reads;
    return now.load();
  });
  struct RealClockAgain {
    ~RealClockAgain() { platform::setMonotonicClockForTesting(nullptr); }
  } restore;
  CountingTask task(30000);
  std::future<void> done = std::async(std::launch::async, [&] { task.run(); });
  task.entered.get_future().wait();
  while (reads < 3) std::this_thread::yield();  // the deadline is taken, the sleep begun
  now = 5000 + 29999;
  platform::monotonicClockMovedForTesting();
  int seen = reads;
  while (reads == seen) std::this_thread::yield();
  EXPECT_EQ(1, task.calls);
  now = 5000 + 30000;
  platform::monotonicClockMovedForTesting();
  for (int i = 0; i < 2000 && task.calls < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(2, task.calls) << "the second unit follows once the test clock has moved 30 s";
  task.cancel();
  ASSERT_EQ(std::future_status::ready, done.wait_for(seconds(20))) << "a cancel ends the sleep";
}

TEST(AbstractExecutionTest, InterruptDuringSleepLogsTheErrorAndEnds) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask* task = new CountingTask(600000);
  std::future<void> entered = task->entered.get_future();
  ZThread::Task owner(task);
  ZThread::Thread thread(owner);
  entered.wait();
  thread.interrupt();
  thread.wait();
  EXPECT_EQ(1, task->calls);
  EXPECT_TRUE(log.has("ERROR", "Counter caught exception: ")) << log.all();
  task->cancel();  // so that the last owner's release logs nothing
}

TEST(AbstractExecutionTest, FailingUnitEndsTheTaskAndIsLogged) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask task(1);
  task.throwOnFirst = true;
  std::future<void> done = std::async(std::launch::async, [&] { task.run(); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(seconds(20)));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(log.has("ERROR", "Counter caught exception: [0] \"unit failed\"")) << log.all();
}

TEST(AbstractExecutionTest, DestructorCancelsAnUncancelledTaskOnce) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  auto cancellations = [&log] {
    std::vector<std::string> lines = log.lines();
    return std::count(lines.begin(), lines.end(), "INFO Counter was canceled.");
  };
  { CountingTask task(1); }
  EXPECT_EQ(1, cancellations());
  {
    CountingTask task(1);
    task.cancel();
  }
  EXPECT_EQ(2, cancellations()) << "a cancelled task is not cancelled again";
}

}  // namespace
}  // namespace quorvanta
