// Configured counters from XML and .conf stores, sampled over a procfs fixture.
#include "lib/win32/PerfStatCollector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CounterFixture.h"
#include "RecordingLogger.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/StandardConfigurationFileAccess.h"
#include "lib/win32/PerfMonitor.h"
#include "platform/ProcessTable.h"

namespace quorvanta {
namespace {

// Feeds counter definitions to a collector through a configuration store, then samples them with
// collect() and reads the means back by name. init() has to come first, since it parses the
// entries, announces each accepted name through a callback and opens the query. The fixture's
// figures are changed between collect() calls, so the expected means can be worked out by hand.
// The collector's own process counter is present alongside the configured ones and heads the lists
// checked here.
const char kOwnPath[] = "\\Process(quorvanta_agentd)\\% Processor Time";

class PerfStatCollectorTest : public ::testing::Test {
 protected:
  PerfStatCollectorTest()
      : logged_(&log_),
        collector_([this](const std::string& name) { registered_.push_back(name); }) {}
  ~PerfStatCollectorTest() override { PerfMonitor::getInstance()->clear(); }

  // An XML store whose "PerfCounter" entries are the values.
  std::unique_ptr<ConfigurationFileAccess> xmlStore(const std::vector<std::string>& values) {
    // Values go into the XML unescaped, so they must not contain markup characters. Each call
    // overwrites the same agent.xml.
    std::string entries;
    for (const std::string& value : values) {
      entries += "<prop><key>PerfCounter</key><value>" + value + "</value></prop>\n";
    }
    files_.write("agent.xml",
                 "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config><PerfCounters>\n" + entries +
                     "</PerfCounters></quorvanta_agentd_config>\n");
    auto store = std::make_unique<ConfigurationFileAccess>(files_.file("agent.xml"));
    EXPECT_TRUE(store->isLoaded());
    return store;
  }

  // name -> "path|interval" of every counter in the list, in order.
  std::vector<std::string> counters() const {
    std::vector<std::string> list;
    for (const auto& c : collector_.getCounters()) {
      list.push_back(c->name + " " + c->path + "|" + std::to_string(c->interval));
    }
    return list;
  }

  // Throws for an unknown name, so a misspelt one fails the test. The reference is good only while
  // the collector keeps that counter.
  const PerfCounterCfg& counter(const std::string& name) const {
    for (const auto& c : collector_.getCounters()) {
      if (c->name == name) return *c;
    }
    throw std::runtime_error("no counter " + name);
  }

  CounterFixture fixture_;
  TempDir files_;
  RecordingLogger log_;
  ScopedLogger logged_;
  std::vector<std::string> registered_;
  PerfStatCollector collector_;
};

TEST_F(PerfStatCollectorTest, WithoutConfiguredCountersOnlyTheAgentsOwnIsKept) {
  // The store is a temporary that is gone after this statement, so nothing the collector does
  // later may depend on it.
  collector_.init(*xmlStore({}));
  EXPECT_EQ(std::vector<std::string>{std::string("QUORVNTA_AGENT_CPU_UTIL ") + kOwnPath + "|60"},
            counters());
  EXPECT_EQ(std::vector<std::string>{"QUORVNTA_AGENT_CPU_UTIL"}, registered_);
  EXPECT_TRUE(log_.has("INFO", std::string("PerfCounter added. [QUORVNTA_AGENT_CPU_UTIL] [") +
                                   kOwnPath + "] [60]"));
}

TEST_F(PerfStatCollectorTest, ReadsXmlEntriesAndSkipsTheBadOnes) {
  // The name ends at the first comma and the interval starts after the last, so a path may contain
  // commas, as in \Process(a,b). Spaces around the parts are trimmed. Intervals from 1 to 1800
  // pass; 12abc counts as 12, while abc has no leading number and falls out of range.
  collector_.init(*xmlStore({
      "  up , \\System\\System Up Time , 30 ",
      "comma,\\Process(a,b)\\% Processor Time,30",
      "nocomma",
      " ,\\System\\System Up Time,5",
      "one,comma",
      "x,\\System\\System Up Time, ",
      "y, ,5",
      "zero,\\System\\System Up Time,0",
      "big,\\System\\System Up Time,1801",
      "min,\\System\\System Up Time,1",
      "max,\\System\\System Up Time,1800",
      "lead,\\System\\System Up Time,12abc",
      "none,\\System\\System Up Time,abc",
  }));
  EXPECT_EQ((std::vector<std::string>{
                std::string("QUORVNTA_AGENT_CPU_UTIL ") + kOwnPath + "|60",
                "up \\System\\System Up Time|30",
                "comma \\Process(a,b)\\% Processor Time|30",
                "min \\System\\System Up Time|1",
                "max \\System\\System Up Time|1800",
                "lead \\System\\System Up Time|12",
            }),
            counters());
  // One warning for each rejected entry, in the order of the entries. In "one,comma" the first and
  // last comma are the same, so a part is missing.
  const char* warnings[] = {
      "Counter name, value, interval separator , not found in nocomma",
      "Counter name cannot be empty",
      "PerfCounter requires three parameters separated by comma",
      "Counter interval cannot be empty",
      "Counter value cannot be empty",
      "PerfCounter FAILED. [zero] (Interval value out of range)",
      "PerfCounter FAILED. [big] (Interval value out of range)",
      "PerfCounter FAILED. [none] (Interval value out of range)",
  };
  for (const char* warning : warnings) EXPECT_TRUE(log_.has("WARN", warning)) << warning;
  // The XML route logs the interval as written, before it becomes 12.
  EXPECT_TRUE(log_.has("DEBUG", "Creating PerfCounterCfg using trio:[lead], "
                                "[\\System\\System Up Time], [12abc]"));
  // The agent's own counter plus the five accepted entries; rejected names are never announced.
  EXPECT_EQ(6u, registered_.size());
}

TEST_F(PerfStatCollectorTest, ReadsAConfStoreInThrees) {
  // One line holds all the counters and is split at its commas into seven fields: two full threes
  // and a lone c, which is dropped.
  files_.write("agent.conf",
               "PerfCounter=a,\\System\\System Up Time,5,b,\\System\\Processor Queue Length,"
               "10x,c\n");
  StandardConfigurationFileAccess store(files_.file("agent.conf"));
  collector_.init(store);
  EXPECT_EQ((std::vector<std::string>{std::string("QUORVNTA_AGENT_CPU_UTIL ") + kOwnPath + "|60",
                                      "a \\System\\System Up Time|5",
                                      "b \\System\\Processor Queue Length|10"}),
            counters());
  // Here the interval is already a number when it is logged: 10x shows as 10, unlike in the XML
  // case.
  EXPECT_TRUE(log_.has("DEBUG", "Creating PerfCounterCfg using trio:[b], "
                                "[\\System\\Processor Queue Length], [10]"));
}

TEST_F(PerfStatCollectorTest, ALaterCounterOfTheSameNameReplacesTheEarlier) {
  collector_.init(*xmlStore({"dup,\\System\\System Up Time,5", "dup,\\System\\Processor Queue Length,7"}));
  EXPECT_EQ((std::vector<std::string>{std::string("QUORVNTA_AGENT_CPU_UTIL ") + kOwnPath + "|60",
                                      "dup \\System\\Processor Queue Length|7"}),
            counters());
  size_t deleted = 0;
  for (const std::string& line : log_.lines()) {
    // Adds 1 for each matching line, so exactly one earlier counter was discarded.
    deleted += line == "DEBUG     PerfStatCollector::addPerfCounter delete temp";
  }
  EXPECT_EQ(1u, deleted);
  // The replacement is announced too, so the callback may hear the same name more than once.
  EXPECT_EQ((std::vector<std::string>{"QUORVNTA_AGENT_CPU_UTIL", "dup", "dup"}), registered_);
}

TEST_F(PerfStatCollectorTest, ACounterThatCannotBeAddedReadsMinusTwoForGood) {
  collector_.init(*xmlStore({"mem,\\Memory\\Available Bytes,5"}));
  EXPECT_TRUE(log_.has("ERROR",
                       "Failed to add performance counter \"\\Memory\\Available Bytes\" to query: "
                       "The counter's object does not exist on this host.\n"));
  // Collecting twice shows that the failed counter is not tried back into life: it keeps the value
  // -2 and the interval -1.
  collector_.collect();
  collector_.collect();
  EXPECT_EQ(-2.0, collector_.getCounterValue("mem"));
  EXPECT_EQ(-1, counter("mem").interval);
  EXPECT_FALSE(collector_.isCounterAvailable("mem"));
  // An unknown name is not treated like a failed counter: it reads 0 and counts as available.
  EXPECT_EQ(0.0, collector_.getCounterValue("no such name"));
  EXPECT_TRUE(collector_.isCounterAvailable("no such name"));
}

TEST_F(PerfStatCollectorTest, MeansCoverTheLastIntervalSamples) {
  collector_.init(*xmlStore({"queue,\\System\\Processor Queue Length,3"}));
  EXPECT_EQ(0.0, collector_.getCounterValue("queue"));
  // Until three samples exist, the sum is divided by the number taken so far: (1+2)/2 = 1.5. From
  // the fourth on the oldest drops out: (2+3+4)/3 = 3.
  const double means[] = {1.0, 1.5, 2.0, 3.0, 4.0};  // {1}, {1,2}, {1,2,3}, {2,3,4}, {3,4,5}
  for (int step = 1; step <= 5; ++step) {
    // The second argument is one more than the queue length it yields, so the samples are 1, 2, 3,
    // 4 and 5.
    fixture_.writeStat({{0, 0}}, 1 + step);
    collector_.collect();
    EXPECT_EQ(means[step - 1], collector_.getCounterValue("queue")) << step;
  }
}

TEST_F(PerfStatCollectorTest, TheAgentsOwnCounterIsAvailableWhileItsProcessRuns) {
  const uint64_t ticks = static_cast<uint64_t>(platform::clockTicksPerSecond());
  fixture_.writeProcess(300, "/opt/quorvanta/quorvanta_agentd", "", 0, 0);
  collector_.init(*xmlStore({}));
  const std::string own = PerfStatCollector::kOwnCounterName;
  collector_.collect();
  EXPECT_EQ(0.0, collector_.getCounterValue(own));  // one sample of a rate: no value yet
  EXPECT_TRUE(collector_.isCounterAvailable(own));
  for (uint64_t second = 1; second <= 2; ++second) {
    fixture_.now += 1000;
    fixture_.writeProcess(300, "/opt/quorvanta/quorvanta_agentd", "", second * ticks / 4, 0);
    collector_.collect();
  }
  // Each second adds a quarter of a second of processor time, so both rates are 25. The first
  // sample yields no value and is left out of the mean; counted as 0 it would pull the result down
  // to about 16.7.
  EXPECT_EQ(25.0, collector_.getCounterValue(own));

  fixture_.removeProcess(300);
  fixture_.now += 1000;
  // The process has to be missing during a collect() for the counter to become unavailable; unlike
  // one that could not be added, it recovers below.
  collector_.collect();
  EXPECT_FALSE(collector_.isCounterAvailable(own));
  EXPECT_EQ(-2.0, collector_.getCounterValue(own));

  // Started again: measured from its own samples on.
  fixture_.writeProcess(310, "/opt/quorvanta/quorvanta_agentd", "", ticks, 0, 7000);
  // The first pass only sets the base for the new process. The second adds half a second of
  // processor time in one second: 50. An exact 50 also shows that the earlier 25s no longer count.
  for (uint64_t second = 1; second <= 2; ++second) {
    fixture_.now += 1000;
    fixture_.writeProcess(310, "/opt/quorvanta/quorvanta_agentd", "", ticks + second * ticks / 2,
                          0, 7000);
    collector_.collect();
  }
  EXPECT_TRUE(collector_.isCounterAvailable(own));
  EXPECT_EQ(50.0, collector_.getCounterValue(own));
}

TEST_F(PerfStatCollectorTest, FailuresOfTheQuery) {
  platform::setPdhFault(platform::PdhOperation::kOpenQuery, platform::PDH_INVALID_ARGUMENT);
  try {
    collector_.init(*xmlStore({"up,\\System\\System Up Time,2"}));
    FAIL() << "initialised";
  } catch (const Exception& e) {
    EXPECT_STREQ("", e.what());
  }
  platform::clearPdhFaults();
  EXPECT_TRUE(log_.has("ERROR", "Call to PdhOpenQuery() failed: Input/output error"));
  collector_.collect();  // not initialised: nothing
  // The definitions were parsed before the query failed to open, so the agent's own counter and
  // "up" are still listed.
  EXPECT_EQ(2u, collector_.getCounters().size());

  PerfStatCollector fresh([](const std::string&) {});
  fixture_.writeUptime("10.00");
  fresh.init(*xmlStore({"up,\\System\\System Up Time,2"}));
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_NO_DATA);
  // Drops the messages from init(), so that the count below covers collect() alone. Missing data
  // is passed over silently, while other failures are logged.
  log_.clear();
  fresh.collect();
  EXPECT_EQ(0u, log_.size());
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_INVALID_HANDLE);
  fresh.collect();
  EXPECT_EQ("ERROR Call to PdhCollectQueryData() failed: The handle is not a valid counter or "
            "query.\n\n",
            log_.all());
  platform::clearPdhFaults();
  EXPECT_EQ(0.0, fresh.getCounterValue("up"));
  fresh.collect();
  // The failed collections left no samples behind. With an interval of 2, a stored 0 would have
  // made this mean 5.
  EXPECT_EQ(10.0, fresh.getCounterValue("up"));
}

}  // namespace
}  // namespace quorvanta
