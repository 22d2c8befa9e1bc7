// The sampled statistics of StatsManager over a procfs fixture, and the
// configured counters' groups in the registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CounterFixture.h"
#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/StatsManager.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/metrics/PerfMetrics.h"

namespace quorvanta {
namespace {

// Holds one StatsManager over fixture files, with a configuration of two counters, "up" and "mem".
// Only "up" can be added, so "mem" stands for a configured counter that is unsupported. Tests
// write the fixture, call init, then call collect once per step.
class StatsCollectionTest : public ::testing::Test {
 protected:
  // The command registry and the PerfMonitor outlive a single test, so both are emptied here and
  // again in the destructor. The configuration must be written before the store that reads it is
  // made.
  StatsCollectionTest() : logged_(&log_) {
    CmdProcessor::resetForTesting();
    PerfMonitor::getInstance()->clear();
    files_.write("agent.xml",
                 "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config><PerfCounters>\n"
                 "<prop><key>PerfCounter</key><value>up,\\System\\System Up Time,1</value></prop>\n"
                 "<prop><key>PerfCounter</key><value>mem,\\Memory\\Available Bytes,5</value></prop>\n"
                 "</PerfCounters></quorvanta_agentd_config>\n");
    store_.reset(new ConfigurationFileAccess(files_.file("agent.xml")));
  }
  // Runs before the members are destroyed, so the registry is emptied while stats_ still exists.
  ~StatsCollectionTest() override {
    CmdProcessor::resetForTesting();
    PerfMonitor::getInstance()->clear();
  }

  // The answer of the registry to the request, through the stats' own groups.
  std::string request(const std::string& text) {
    std::string answer;
    CmdProcessor(&stats_).execute(text, answer);
    return answer;
  }

  // init fails with the Exception of a collector that logged its reasons.
  void expectInitFails() {
    try {
      stats_.init(*store_);
      ADD_FAILURE() << "initialised";
    } catch (const Exception& e) {
      EXPECT_EQ("", e.getMessage());
    }
  }

  // Counts whole-line matches, so the text must include the level, as in "INFO ...". It tells a
  // message logged once from one repeated.
  size_t lines(const std::string& line) const {
    size_t count = 0;
    for (const std::string& recorded : log_.lines()) count += recorded == line;
    return count;
  }

  CounterFixture fixture_;
  TempDir files_;
  std::unique_ptr<ConfigurationFileAccess> store_;
  // Must stay above logged_, which takes its address, and above stats_, which is destroyed first
  // and so can still log.
  RecordingLogger log_;
  ScopedLogger logged_;
  StatsManager stats_;
};

TEST_F(StatsCollectionTest, NothingCanBeReadBeforeInitialisation) {
  const std::vector<std::function<void()>> calls = {
      [&] { stats_.collect(); },
      [&] { stats_.getNumberOfCpus(); },
      [&] { stats_.getCpuUtilAvg1(-1, 0); },
      [&] { stats_.getCpuUtilAvg5(0, 0); },
      [&] { stats_.getCpuUtilAvg15(0, 0); },
      [&] { stats_.getLoadAvg1(); },
      [&] { stats_.getLoadAvg5(); },
      [&] { stats_.getLoadAvg15(); },
      [&] { stats_.getPerfCounterValue("up"); },
  };
  for (const auto& call : calls) {
    expectThrows<ProcessingException>(call, "Statistics are not initialized.");
  }
  // Called directly the manager throws, but a metric group turns the same exception into the
  // answer QVR_ERROR and an ERROR line.
  UserPerfCounterMetrics group("up", &stats_);
  EXPECT_EQ("QVR_ERROR", answer(group, ""));
  EXPECT_TRUE(log_.has("ERROR", "Failed to process metric 'up'. Reason:[0] \"Statistics are not "
                                "initialized.\" raised from "));
}

TEST_F(StatsCollectionTest, AveragesOfProcessorsLeaveTheTotalOut) {
  // Processors 10% and 30% busy, the total line claiming 25%, queue length 3.
  std::vector<Ticks> cpus = {{0, 0}, {0, 0}};
  // The total line is made to disagree with the processors: 50 busy of 200 ticks a step is 25%,
  // while the mean of 10% and 30% is 20%. A result of 25 would show that the total had been
  // counted as a processor.
  Ticks total = {0, 0};
  // The zero counters must be in place before init, which takes them as the starting point. That
  // way all 60 later steps give a sample.
  fixture_.writeStat(cpus, 5, &total);
  stats_.init(*store_);
  EXPECT_EQ(2, stats_.getNumberOfCpus());
  for (int step = 0; step < 60; ++step) {
    cpus[0].busy += 10, cpus[0].idle += 90;
    cpus[1].busy += 30, cpus[1].idle += 70;
    total.busy += 50, total.idle += 150;
    fixture_.writeStat(cpus, 5, &total);
    stats_.collect();
  }
  // Cleared so that all() holds just the line of the next call.
  log_.clear();
  EXPECT_DOUBLE_EQ(20.0, stats_.getCpuUtilAvg1(-1, 0));
  EXPECT_EQ("DEBUG total = 40, numcpus = 2, ret = 20\n", log_.all());
  // Longer windows divide by their full length, even when only partly filled: for processor 1, 30
  // * 60 / 300 = 6 and 30 * 60 / 900 = 2. Processor numbers out of range, such as 2 and -2, give 0
  // without throwing; -1 alone asks for the mean over the processors.
  const struct {
    int cpu, kind;
    double avg1, avg5, avg15;
  } cases[] = {
      {0, 0, 10.0, 2.0, 10.0 / 15}, {1, 0, 30.0, 6.0, 2.0},  // 60 of 300 and 900 samples
      {0, 4, 10.0, 0.0, 0.0},       {0, 1, 0.0, 0.0, 0.0},  // kind 4: 1 + 0, 1-minute only
      {2, 0, 0.0, 0.0, 0.0},        {-2, 0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.avg1, stats_.getCpuUtilAvg1(c.cpu, c.kind)) << c.cpu << "/" << c.kind;
    EXPECT_DOUBLE_EQ(c.avg5, stats_.getCpuUtilAvg5(c.cpu, c.kind)) << c.cpu << "/" << c.kind;
    EXPECT_DOUBLE_EQ(c.avg15, stats_.getCpuUtilAvg15(c.cpu, c.kind)) << c.cpu << "/" << c.kind;
  }
  log_.clear();
  // An unknown kind adds nothing, yet the sum is still divided by the two processors.
  EXPECT_EQ(0.0, stats_.getCpuUtilAvg15(-1, 7));
  EXPECT_EQ("DEBUG total = 0, numcpus = 2, ret = 0\n", log_.all());
  // The queue length follows the same rule: 3 * 60 / 300 = 0.6 and 3 * 60 / 900 = 0.2.
  EXPECT_DOUBLE_EQ(3.0, stats_.getLoadAvg1());
  EXPECT_DOUBLE_EQ(0.6, stats_.getLoadAvg5());
  EXPECT_DOUBLE_EQ(0.2, stats_.getLoadAvg15());
}

TEST_F(StatsCollectionTest, ConfiguredCountersAnswerThroughTheirGroups) {
  fixture_.writeUptime("12.00");
  stats_.init(*store_);
  stats_.init(*store_);  // creates nothing, says so again
  EXPECT_EQ(2u, lines("INFO Statistics Manager initialized."));
  EXPECT_EQ(1u, lines("INFO PerfCounter added. [up] [\\System\\System Up Time] [1]"));

  EXPECT_EQ("0.000000", request("up"));  // before the first step
  stats_.collect();
  EXPECT_EQ(12.0, stats_.getPerfCounterValue("up"));
  EXPECT_EQ("12.000000", request("up"));
  // A name that was never configured reads as 0, whereas "mem", configured but not added, throws
  // below.
  EXPECT_EQ(0.0, stats_.getPerfCounterValue("no such counter"));

  // Not added: "not supported", never the -2 the collector keeps.
  expectThrows<UnsupportedException>([&] { stats_.getPerfCounterValue("mem"); },
                                     "Command unsupported.");
  log_.clear();
  EXPECT_EQ("QVR_NOTSUPPORTED", request("mem"));
  EXPECT_TRUE(log_.has("ERROR", "Metric 'mem' is unsupported. Reason: [0] \"Command "
                                "unsupported.\" raised from "));
  // No process of the agent's name: the same.
  EXPECT_EQ("QVR_NOTSUPPORTED", request("QUORVNTA_AGENT_CPU_UTIL"));
  // The process appears after init, and the next step finds it without another init.
  fixture_.writeProcess(4242, "/opt/quorvanta_agentd", "", 0, 0);
  stats_.collect();
  EXPECT_EQ("0.000000", request("QUORVNTA_AGENT_CPU_UTIL"));
}

TEST_F(StatsCollectionTest, AFailedStepOfTheProcessorsSamplesNoCounter) {
  fixture_.writeUptime("12.00");
  stats_.init(*store_);
  stats_.collect();
  fixture_.writeUptime("13.00");
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_NO_DATA);
  // The processors are sampled first, and their failure ends the step before the counters are
  // reached. So "up" keeps 12 although the fixture already says 13.
  expectThrows<ProcessingException>([&] { stats_.collect(); }, "");
  platform::clearPdhFaults();
  EXPECT_EQ(12.0, stats_.getPerfCounterValue("up"));
  // The same manager carries on once the fault is gone, with no new init.
  stats_.collect();
  EXPECT_EQ(13.0, stats_.getPerfCounterValue("up"));
}

TEST_F(StatsCollectionTest, ACollectorThatFailsIsMadeAnewByTheNextInitialisation) {
  // The processors' query cannot be opened: nothing else is tried.
  platform::setPdhFault(platform::PdhOperation::kOpenQuery, platform::PDH_INVALID_ARGUMENT);
  expectInitFails();
  EXPECT_TRUE(log_.has("FATAL", "Failed to init CpuCollector. Reason: "));
  expectThrows<ProcessingException>([&] { stats_.getNumberOfCpus(); },
                                    "Statistics are not initialized.");
  EXPECT_EQ("QVR_NOTSUPPORTED", request("up"));  // no group registered

  // Now the configured counters' query cannot be opened.
  platform::setPdhFault(platform::PdhOperation::kOpenQuery, platform::PDH_INVALID_ARGUMENT, 1);
  // This time the processors' query opens and the next one fails, so getNumberOfCpus works while
  // collect still refuses to run.
  expectInitFails();
  EXPECT_TRUE(log_.has("FATAL", "Failed to init PerfCollector. Reson: "));
  EXPECT_EQ(1, stats_.getNumberOfCpus());
  expectThrows<ProcessingException>([&] { stats_.collect(); }, "Statistics are not initialized.");
  // The earlier answer was QVR_NOTSUPPORTED because no group existed; now the group exists but
  // reading its value throws.
  EXPECT_EQ("QVR_ERROR", request("up"));  // its group was registered all the same

  platform::clearPdhFaults();
  // A repeated init completes what the failed ones left undone, after which both sampling and
  // requests work.
  stats_.init(*store_);
  stats_.collect();
  EXPECT_EQ("0.000000", request("up"));
}

}  // namespace
}  // namespace quorvanta
