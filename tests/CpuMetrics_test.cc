/*
 * Asks the CPU metric group for its answers after a minute of simulated load and compares the text
 * it returns. The fixture initialises StatsManager on an empty configuration, then moves the
 * processor ticks forward and collects sixty times, which gives the averages their samples.
 * Failures are checked by exception type and message, and for some wrong processor numbers by the
 * logged error too.
 */
#include "lib/win32/metrics/CpuMetrics.h"

#include <gtest/gtest.h>

#include <vector>

#include "CounterFixture.h"
#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/StatsManager.h"
#include "lib/win32/PerfMonitor.h"

namespace quorvanta {
namespace {

// The process-wide statistics manager over a fixture of two processors, 10%
// and 30% busy for a minute, with three threads waiting for a processor.
class CpuGroupTest : public ::testing::Test {
 protected:
  CpuGroupTest() : logged_(&log_) {
    PerfMonitor::getInstance()->clear();
    files_.write("agent.xml", "<quorvanta_agentd_config></quorvanta_agentd_config>\n");
    ConfigurationFileAccess store(files_.file("agent.xml"));
    std::vector<Ticks> cpus = {{0, 0}, {0, 0}};
    // Five runnable threads less two processors leave the three that wait. This write has to come
    // before init, as the zero from which the first step is measured.
    fixture_.writeStat(cpus, 5);
    StatsManager::getInstance()->init(store);
    for (int step = 0; step < 60; ++step) {
      cpus[0].busy += 10, cpus[0].idle += 90;
      cpus[1].busy += 30, cpus[1].idle += 70;
      fixture_.writeStat(cpus, 5);
      StatsManager::getInstance()->collect();
    }
    log_.clear();
  }
  ~CpuGroupTest() override { PerfMonitor::getInstance()->clear(); }

  CounterFixture fixture_;
  TempDir files_;
  RecordingLogger log_;
  ScopedLogger logged_;
  CpuMetrics cpu_;
};

TEST_F(CpuGroupTest, AveragesAndTheirArguments) {
  EXPECT_EQ("host_cpu", cpu_.getName());
  EXPECT_EQ("2", answer(cpu_, "num", {"ignored"}));
  // all is the mean of both processors, (10 + 30) / 2 = 20. Seconds not yet sampled count as 0, so
  // its avg15 is 60 * 20 / 900 = 1.333333.
  struct Case {
    std::vector<std::string> args;
    const char* value;
  } utilisation[] = {
      {{}, "20.000000"},
      {{""}, "20.000000"},
      {{"all"}, "20.000000"},
      {{"0"}, "10.000000"},
      {{"1", "any", ""}, "30.000000"},  // argument 1 is not read
      {{"0", "", "avg5"}, "2.000000"},  // 60 of 300 samples
      {{"all", "", "avg15"}, "1.333333"},
  };
  for (const Case& c : utilisation) {
    EXPECT_EQ(c.value, answer(cpu_, "util", c.args)) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ("3.000000", answer(cpu_, "load"));
  EXPECT_EQ("3.000000", answer(cpu_, "load", {""}));
  EXPECT_EQ("0.600000", answer(cpu_, "load", {"avg5"}));
  EXPECT_EQ("0.200000", answer(cpu_, "load", {"avg15"}));
}

TEST_F(CpuGroupTest, WrongProcessorsAveragesAndFunctions) {
  // Processors count from 0, so with two of them 2 is one past the last. The word all is accepted,
  // but not in upper case.
  for (const char* processor : {"2", "-1", "cpu0", "ALL"}) {
    expectFailure<ProcessingException>(cpu_, "util", {processor}, "Wrong CPU number.");
  }
  EXPECT_TRUE(log_.has("ERROR", "Invalid CPU id = 2"));
  EXPECT_TRUE(log_.has("ERROR", "Invalid CPU id = -1"));
  expectFailure<ProcessingException>(cpu_, "util", {"0", "", "avg10"}, "Parameter not supported.");
  expectFailure<ProcessingException>(cpu_, "load", {"AVG1"}, "Parameter not supported.");
  // The first two names and the last differ in their message: "not supported" for switches and
  // intr, "unsupported" for Util, whose capital letter keeps it from matching util.
  expectFailure<UnsupportedException>(cpu_, "switches", {}, "Command not supported.");
  expectFailure<UnsupportedException>(cpu_, "intr", {}, "Command not supported.");
  expectFailure<UnsupportedException>(cpu_, "Util", {}, "Command unsupported.");
}

}  // namespace
}  // namespace quorvanta
