// Processor statistics over a procfs fixture that advances by one step per
// collection.
#include "lib/win32/CpuStatsCollector.h"

#include <gtest/gtest.h>

#include <vector>

#include "CounterFixture.h"
#include "RecordingLogger.h"
#include "lib/Exception.h"
#include "lib/win32/PerfMonitor.h"

namespace quorvanta {
namespace {

// Feeds one collector from tick counts that the fixture keeps itself. A test calls start first,
// which sets the processors and lets the collector initialise, and then step for each sample.
// Ticks in stat are running totals, so step adds to them; with 100 ticks added per processor,
// percent is the utilisation the collector should find.
class CpuStatsCollectorTest : public ::testing::Test {
 protected:
  CpuStatsCollectorTest() : logged_(&log_) {}
  ~CpuStatsCollectorTest() override { collector_.close(); }

  // One step in which each of the processors was busy for percent of its
  // 100 ticks, with queue more runnable threads than processors.
  void step(int percent, int queue = 0) {
    for (Ticks& t : ticks_) {
      t.busy += percent;
      t.idle += 100 - percent;
    }
    fixture_.writeStat(ticks_, static_cast<int>(ticks_.size()) + queue);
    collector_.collect();
  }

  // The zero counts are written before init, because init takes the number of processors from the
  // file and later samples are measured from there.
  void start(int processors) {
    ticks_.assign(processors, Ticks{0, 0});
    fixture_.writeStat(ticks_);
    collector_.init();
  }

  // Record 0 is the total, so processor n is found at n + 1.
  const CpuRecord& record(int r) const { return collector_.getState()->records[r]; }

  CounterFixture fixture_;
  RecordingLogger log_;
  ScopedLogger logged_;
  std::vector<Ticks> ticks_;
  // Declared last, so it is destroyed before the log and the procfs fixture it uses.
  CpuStatsCollector collector_;
};

TEST_F(CpuStatsCollectorTest, TracksTheTotalEveryProcessorAndTheQueue) {
  start(2);
  const CpuStatsState* state = collector_.getState();
  EXPECT_EQ(2, state->cpuCount);
  EXPECT_NE(nullptr, record(0).counter);
  EXPECT_NE(nullptr, record(1).counter);
  EXPECT_NE(nullptr, record(2).counter);
  EXPECT_EQ(nullptr, record(3).counter);
  EXPECT_NE(nullptr, state->queueCounter);

  collector_.init();  // a second call changes nothing
  EXPECT_EQ(state, collector_.getState());
  EXPECT_EQ(record(1).counter, collector_.getState()->records[1].counter);

  // The ticks are set by hand because step would load both processors alike. The total becomes (0
  // + 30) / 2 = 15, and 5 runnable threads less 2 processors leave a queue of 3.
  ticks_[1] = {30, 70};  // processor 1 alone was busy
  ticks_[0] = {0, 100};
  fixture_.writeStat(ticks_, 5);
  collector_.collect();
  EXPECT_EQ(15, record(0).ring[0]);
  EXPECT_EQ(0, record(1).ring[0]);
  EXPECT_EQ(30, record(2).ring[0]);
  EXPECT_EQ(3, state->queueRing[0]);
  EXPECT_DOUBLE_EQ(30.0 / 60, record(2).averages[0][0]);
  EXPECT_DOUBLE_EQ(3.0 / 60, collector_.getLoadAvg1());
  EXPECT_DOUBLE_EQ(3.0 / 300, collector_.getLoadAvg5());
  EXPECT_DOUBLE_EQ(3.0 / 900, collector_.getLoadAvg15());
}

TEST_F(CpuStatsCollectorTest, TracksAtMost256Processors) {
  start(300);
  EXPECT_TRUE(log_.has("DEBUG", "Not supported count of CPUs found 300, allowed 256"));
  EXPECT_EQ(256, collector_.getState()->cpuCount);
  // The total takes record 0 in addition to the 256 processors, so the last one in use has index
  // 256.
  EXPECT_NE(nullptr, record(256).counter);
}

TEST_F(CpuStatsCollectorTest, AveragesRiseFromZeroFilledWindows) {
  start(1);
  // Each average divides by its full window, with slots not yet filled counting as 0. After 30
  // steps of 50 the sum is 1500, which gives 1500 / 60 = 25 and 1500 / 300 = 5. The steps are
  // totals: done carries over, so the second row adds 30 more.
  const struct {
    int steps;
    double avg1, avg5, avg15;
  } checkpoints[] = {
      {30, 25.0, 5.0, 50.0 * 30 / 900},
      {60, 50.0, 10.0, 50.0 * 60 / 900},
      {300, 50.0, 50.0, 50.0 * 300 / 900},
      {900, 50.0, 50.0, 50.0},
  };
  int done = 0;
  for (const auto& c : checkpoints) {
    for (; done < c.steps; ++done) step(50);
    const double* averages = record(1).averages[0];
    EXPECT_DOUBLE_EQ(c.avg1, averages[0]) << c.steps;
    EXPECT_DOUBLE_EQ(c.avg5, averages[1]) << c.steps;
    EXPECT_DOUBLE_EQ(c.avg15, averages[2]) << c.steps;
    EXPECT_EQ(0.0, record(1).averages[1][0]);  // only kind 0 is filled
  }
  // Step 901 overwrites the slot of step 1.
  step(95);
  EXPECT_EQ(95, record(1).ring[0]);
  EXPECT_DOUBLE_EQ((899 * 50.0 + 95) / 900, record(1).averages[0][2]);
}

TEST_F(CpuStatsCollectorTest, OnlyTheNewestSamplesOfAWindowCount) {
  start(1);
  for (int i = 0; i < 59; ++i) step(0);
  // The single 60 gives 60 / 60 = 1 in the one-minute window. Sixty more zeros push it out of
  // there, but it still counts in the five-minute one as 60 / 300 = 0.2.
  step(60);
  EXPECT_DOUBLE_EQ(1.0, record(1).averages[0][0]);
  for (int i = 0; i < 60; ++i) step(0);
  EXPECT_DOUBLE_EQ(0.0, record(1).averages[0][0]);
  EXPECT_DOUBLE_EQ(0.2, record(1).averages[0][1]);
}

TEST_F(CpuStatsCollectorTest, FailedInitialisation) {
  // A failed open is logged with the system's error text, while the other two log the text of the
  // injected status.
  const struct {
    platform::PdhOperation fault;
    const char* line;
  } cases[] = {
      {platform::PdhOperation::kOpenQuery,
       "ERROR Call to PdhOpenQuery() failed: Input/output error\n"},
      {platform::PdhOperation::kAddCounter,
       "ERROR Unable to add performance counter \"\\Processor(_Total)\\% Processor Time\" to "
       "query:The counter path cannot be parsed.\n"},
      {platform::PdhOperation::kCollect,
       "ERROR Call to PdhCollectQueryData() failed: The counter path cannot be parsed.\n"},
  };
  fixture_.writeLoad(1, 0, 0);
  for (const auto& c : cases) {
    log_.clear();
    // A collector of its own for each case, so that no failed init affects the next.
    CpuStatsCollector collector;
    platform::setPdhFault(c.fault, platform::PDH_CSTATUS_BAD_COUNTERNAME);
    try {
      collector.init();
      ADD_FAILURE() << c.line;
    } catch (const ProcessingException& e) {
      // The exception carries no text; the reason is found in the log alone.
      EXPECT_STREQ("", e.what());
    }
    platform::clearPdhFaults();
    const std::string lines = log_.all();
    EXPECT_NE(std::string::npos,
              lines.find(std::string(c.line) + "\nERROR Failed to init PerfCollector. Reson: \n"))
        << lines;
    collector.close();
  }
}

TEST_F(CpuStatsCollectorTest, FailedStepsChangeNoRing) {
  start(1);
  step(10);
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_NO_DATA);
  EXPECT_THROW(step(20), ProcessingException);
  platform::clearPdhFaults();
  EXPECT_TRUE(log_.has("ERROR", "Call to PdhCollectQueryData() failed: No data is available"));
  EXPECT_TRUE(log_.has("ERROR", "Failed CpuStatsCollector::collect. Reason: "));
  // The good step moved the position to 1 and the failed one left it there, so the next sample
  // goes into slot 1.
  EXPECT_EQ(1, record(1).ringPos);

  // A value that cannot be computed is stored as 0.
  platform::setPdhFault(platform::PdhOperation::kCalculate, platform::PDH_CSTATUS_INVALID_DATA);
  step(20);
  platform::clearPdhFaults();
  EXPECT_EQ(0, record(1).ring[1]);

  collector_.close();
  log_.clear();
  try {
    collector_.collect();
    FAIL() << "collected after close";
  } catch (const ProcessingException& e) {
    EXPECT_STREQ("", e.what());
  }
  EXPECT_EQ("ERROR Failed CpuStatsCollector::collect. Reason: Empty pdh_query\n", log_.all());
  // The state can still be read after close, with its counters gone and its averages back at 0.
  EXPECT_EQ(nullptr, record(1).counter);
  EXPECT_EQ(0.0, record(1).averages[0][0]);
}

}  // namespace
}  // namespace quorvanta
