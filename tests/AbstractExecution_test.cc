/*
 * Runs a counting task through the loop of AbstractExecution and checks how cancels, interrupts,
 * failures and the clock end or pace it. Most tests start the task on a second thread, wait on a
 * promise until its first unit has begun, act on it, and then check the call count and the
 * recorded log. Flags of the task have to be set before that thread starts, since they are plain
 * fields that it reads.
 */
#include "agent_manager/AbstractExecution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeClocks.h"
#include "RecordingLogger.h"
#include "WaitUntil.h"
#include "gtest/gtest.h"
#include "lib/Exception.h"
#include "platform/Clocks.h"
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
    // The unit works with its own copy of the count. The promise may be fulfilled only once, so
    // the first unit alone signals.
    int n = ++calls;
    if (n == 1) {
      entered.set_value();
      if (holdFirst) released.get_future().wait();
    }
    if (throwOnFirst && n == 1)
      throw ProcessingException(__FILE__, __LINE__, "unit failed", 0);
  }
  int getInterval() override { return interval_; }

  // Atomic because the test thread reads it while the task runs.
  std::atomic<int> calls{0};
  bool holdFirst = false;
  bool throwOnFirst = false;
  std::promise<void> entered;
  std::promise<void> released;
};

// Runs a task on a thread of its own. However the test leaves, the task is
// cancelled and released; one that then does not end fails the run at once
// instead of hanging it.
class RunningTask {
 public:
  // Keeps a reference, so the task has to be declared before its runner and thus be destroyed
  // after it.
  explicit RunningTask(CountingTask& task)
      : task_(task), done_(std::async(std::launch::async, [&task] { task.run(); })) {}
  ~RunningTask() {
    task_.cancel();
    // Released only after the cancel, so that a held unit finds the task cancelled when it
    // returns. The flag prevents a second set_value, which would throw out of this destructor.
    if (task_.holdFirst && !released_) task_.released.set_value();
    if (!endsWithin(20)) {
      std::fprintf(stderr, "The task did not end within 20 s of its cancel.\n");
      // Returning instead would destroy done_, and the future of an async launch blocks until its
      // thread ends.
      std::abort();
    }
  }
  bool endsWithin(int secs) { return done_.wait_for(seconds(secs)) == std::future_status::ready; }
  void release() {
    released_ = true;
    task_.released.set_value();
  }

 private:
  CountingTask& task_;
  std::future<void> done_;
  bool released_ = false;
};

// Can be called once per task, because a promise hands out its future a single time.
bool entersWithin(CountingTask& task, int secs) {
  return task.entered.get_future().wait_for(seconds(secs)) == std::future_status::ready;
}

TEST(AbstractExecutionTest, CancelDuringExecuteFinishesTheUnitAndSkipsTheSleep) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask task(600000);
  task.holdFirst = true;
  RunningTask running(task);
  ASSERT_TRUE(entersWithin(task, 20));
  // The unit is still held here, so the cancel surely comes before its end. With an interval of
  // 600000 ms, ending within 20 s shows that no sleep was waited out.
  task.cancel();
  running.release();
  ASSERT_TRUE(running.endsWithin(20));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(log.has("INFO", "Running Counter"));
  EXPECT_TRUE(log.has("INFO", "Counter was canceled."));
  EXPECT_FALSE(log.has("ERROR", ""));
}

TEST(AbstractExecutionTest, CancelDuringSleepEndsAfterTheSleepWithoutError) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  testing::FakeClocks stopped;  // the sleep never ends by itself
  CountingTask task(400);
  RunningTask running(task);
  ASSERT_TRUE(entersWithin(task, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the sleep
  task.cancel();
  ASSERT_TRUE(running.endsWithin(20));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(task.isCanceled());
  EXPECT_FALSE(log.has("ERROR", ""));
}

TEST(AbstractExecutionTest, IntervalIsMeasuredOnTheMonotonicClock) {
  std::atomic<int64_t> nowMillis{5000};
  std::atomic<int> reads{0};
  platform::setMonotonicClockForTesting([&] {
    ++reads;
    // The clock counts in microseconds, the test in milliseconds.
    return nowMillis.load() * 1000;
  });
  // Declared before the task and its runner, so it is destroyed after them: the test clock and the
  // locals it captures stay in place until the task's thread has ended, even when an assertion
  // leaves early.
  struct RealClockAgain {
    ~RealClockAgain() { platform::setMonotonicClockForTesting(nullptr); }
  } restore;
  CountingTask task(30000);
  RunningTask running(task);
  ASSERT_TRUE(entersWithin(task, 20));
  ASSERT_TRUE(waitUntil([&] { return reads >= 3; })) << "the deadline is taken, the sleep begun";
  // One millisecond short of the 30000 ms interval.
  nowMillis = 5000 + 29999;
  const int seen = reads;
  // Every read counted from here on returns the new time. By the second one the sleeper has had a
  // reading of 34999 and gone on sleeping, so the count checked next is meaningful.
  ASSERT_TRUE(waitUntil([&] { return reads >= seen + 2; })) << "the sleeper reads the clock";
  EXPECT_EQ(1, task.calls);
  nowMillis = 5000 + 30000;
  EXPECT_TRUE(waitUntil([&] { return task.calls >= 2; }))
      << "the second unit follows once the test clock has moved 30 s";
  task.cancel();
  EXPECT_TRUE(running.endsWithin(20)) << "a cancel ends the sleep";
}

TEST(AbstractExecutionTest, InterruptDuringSleepLogsTheErrorAndEnds) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask* task = new CountingTask(600000);
  std::future<void> entered = task->entered.get_future();
  // The counted owner takes over the raw pointer, so nothing here deletes it. It stays in scope to
  // the end, which keeps the task usable after the thread has finished.
  ZThread::Task owner(task);
  ZThread::Thread thread(owner);
  ASSERT_EQ(std::future_status::ready, entered.wait_for(seconds(20)));
  thread.interrupt();
  ASSERT_TRUE(thread.wait(20000)) << "the interrupt ends the sleep";
  EXPECT_EQ(1, task->calls);
  EXPECT_TRUE(log.has("ERROR", "Counter caught exception: ")) << log.all();
  task->cancel();  // so that the last owner's release logs nothing
}

TEST(AbstractExecutionTest, FailingUnitEndsTheTaskAndIsLogged) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  CountingTask task(1);
  task.throwOnFirst = true;
  RunningTask running(task);
  // With an interval of 1 ms a task that outlived the failure would soon run a second unit.
  ASSERT_TRUE(running.endsWithin(20));
  EXPECT_EQ(1, task.calls);
  EXPECT_TRUE(log.has("ERROR", "Counter caught exception: [0] \"unit failed\"")) << log.all();
}

TEST(AbstractExecutionTest, DestructorCancelsAnUncancelledTaskOnce) {
  RecordingLogger log;
  ScopedLogger installed(&log);
  auto cancellations = [&log] {
    std::vector<std::string> lines = log.lines();
    // Compares whole lines, level included.
    return std::count(lines.begin(), lines.end(), "INFO Counter was canceled.");
  };
  { CountingTask task(1); }
  EXPECT_EQ(1, cancellations());
  {
    CountingTask task(1);
    task.cancel();
  }
  // The count runs on from the first block: one from there and one from the explicit cancel. A
  // second cancel by the destructor would make three.
  EXPECT_EQ(2, cancellations()) << "a cancelled task is not cancelled again";
}

}  // namespace
}  // namespace quorvanta
