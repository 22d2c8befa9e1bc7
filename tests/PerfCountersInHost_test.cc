// Performance counters end to end: the test host, run as a copy named as the
// agent, sampling its statistics every second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MetricHost.h"

namespace quorvanta {
namespace {

// strtod leaves end at the first character it could not use, so QVR_NOTSUPPORTED fails at its
// first letter. An empty text leaves end at the terminator and would pass, so it is refused
// separately.
bool isNumber(const std::string& text) {
  char* end = nullptr;
  strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

TEST(PerfCountersInHostTest, TheAgentsOwnAndConfiguredCountersAndAnyPath) {
  // Declared before the host, so destroyed after it.
  TempDir programs;
  const std::string agent = programs.file("quorvanta_agentd");
  std::filesystem::copy_file(metricHostProgram(), agent);
  MetricHost host({{"PerfCounter", "uptime_counter,\\System\\System Up Time,5"},
                   {"PerfCounter", "absent,\\Memory\\Available Bytes,5"}},
                  {}, agent);
  ASSERT_TRUE(host.ready()) << host.process().err();

  // Sampled once a second: the agent's processor time needs two samples.
  std::string cpu;
  // An answer of 0.000000 is taken as not sampled yet. cpu keeps the last answer, so the checks
  // below judge the one that ended the wait.
  EXPECT_TRUE(qvtest::waitUntil([&] {
    cpu = host.request("QUORVNTA_AGENT_CPU_UTIL");
    return isNumber(cpu) && host.log().find("PerfCounter added.") != std::string::npos &&
           host.request("uptime_counter") != "0.000000";
  }));
  EXPECT_TRUE(isNumber(cpu)) << cpu;
  EXPECT_GE(strtod(cpu.c_str(), nullptr), 0.0);
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("absent"));

  const std::string uptime = host.request("windows_perfmon(\\System\\System Up Time)");
  double procUptime = 0;
  std::ifstream("/proc/uptime") >> procUptime;
  // The file is read after the host has answered, so the values differ at least by the time
  // between; 5 seconds leave room for a slow run.
  EXPECT_NEAR(procUptime, strtod(uptime.c_str(), nullptr), 5.0) << uptime;
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("perf_counter(\\Memory\\Available Bytes)"));
  const std::string total = host.request("perf_counter(\\Processor(_Total)\\% Processor Time)");
  ASSERT_TRUE(isNumber(total)) << total;
  EXPECT_LE(strtod(total.c_str(), nullptr), 100.0);
  EXPECT_EQ(0, host.stop());
  EXPECT_NE(std::string::npos, host.log().find("Statistics Manager initialized."));
}

}  // namespace
}  // namespace quorvanta
