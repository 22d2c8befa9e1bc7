/*
 * Runs requests through CmdProcessor against scripted metric groups and checks what a request
 * leaves behind: the answer text, the counters in StatsManager and the log lines. The request's
 * first argument passes through parsing to ScriptedGroup, which returns or throws accordingly, so
 * one table covers results and failures alike. The registry of groups is static and is reset
 * around each fixture test, while the counters and the recorded log belong to the fixture. Further
 * tests cover registration, parsing on its own, threads that share one StatsManager, and the
 * average time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeClocks.h"
#include "RecordingLogger.h"
#include "lib/CmdProcessor.h"
#include "lib/Exception.h"
#include "lib/StatsManager.h"
#include "zthread/Exceptions.h"

namespace quorvanta {
namespace {

// A group whose answer is chosen by the request's first argument.
class ScriptedGroup : public MetricItem {
 public:
  explicit ScriptedGroup(const std::string& name, int* destroyed = nullptr)
      : MetricItem(name), destroyed_(destroyed) {}
  // Counts destructions through the caller's int, which must outlive the group; a group made
  // without a counter skips this.
  ~ScriptedGroup() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  // No argument, or a word not listed here, falls through to the normal answer, so "agent_check"
  // gets "answer of agent". The result is allocated with new, and the caller takes it over.
  ResultInfo* execute(const MetricCommand& command) override {
    const std::string how = command.args_.empty() ? "value" : command.args_[0];
    if (how == "null") return nullptr;
    if (how == "unsupported") throw UnsupportedException(__FILE__, 7, "Command unsupported.", 0);
    if (how == "failed") throw ProcessingException(__FILE__, 8, "it broke", 3);
    if (how == "interrupted") throw ZThread::Interrupted_Exception();
    if (how == "bad_alloc") throw std::bad_alloc();
    if (how == "out_of_range") throw std::out_of_range("index");
    if (how == "clock_step") {
      // The wall clock goes back an hour while a quarter of a second passes. A duration taken from
      // the wall clock would come out far below zero instead of 0.25.
      testing::FakeClocks::stepWall(-3600);
      testing::FakeClocks::advance(0.25);
    }
    return new ResultInfo("answer of " + getName());
  }

 private:
  int* destroyed_;
};

class CmdProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives a fixture object, so it is emptied before registration as well as
    // after the test; otherwise a group of an earlier test could hold the name "probe".
    CmdProcessor::resetForTesting();
    CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new ScriptedGroup("probe")));
    CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new ScriptedGroup("agent")));
  }
  void TearDown() override { CmdProcessor::resetForTesting(); }

  std::string answer(const std::string& request) {
    // A start value that is no valid answer shows up in the comparison if execute leaves the text
    // untouched.
    std::string text = "unset";
    processor_.execute(request, text);
    return text;
  }

  // Declaration order matters: processor_ takes the address of stats_, and installed_ that of
  // log_. Members are destroyed in reverse, so the logger is uninstalled before the log it points
  // to goes away.
  StatsManager stats_;
  CmdProcessor processor_{&stats_};
  RecordingLogger log_;
  ScopedLogger installed_{&log_};
};

TEST_F(CmdProcessorTest, EveryOutcomeHasItsAnswerCounterAndLogLine) {
  // Some rows are easy to misjudge. A null result answers QVR_NOTSUPPORTED yet counts as
  // successful, an interruption counts nowhere, and agent_successful_attributes is answered
  // without being counted. The bad_alloc row stops at "Reason: " because the text of what() is
  // left to the standard library.
  struct Case {
    const char* request;
    const char* answer;
    int invalid, failed, successful;
    const char* level;
    const char* logged;
  } cases[] = {
      {"", "QVR_ERROR", 1, 0, 0, "ERROR",
       "Failed to build command: [0] \"Incoming request empty.\" raised from "},
      {"probe(x", "QVR_ERROR", 1, 0, 0, "ERROR",
       "Failed to build command: [0] \"Malformed command.\" raised from "},
      {"cpu_utilization", "QVR_NOTSUPPORTED", 1, 0, 0, "ERROR",
       "Metric 'host_cpu' is unsupported."},
      {"probe(unsupported)", "QVR_NOTSUPPORTED", 1, 0, 0, "ERROR",
       "Metric 'probe' is unsupported. Reason: [0] \"Command unsupported.\" raised from "},
      {"probe(failed)", "QVR_ERROR", 0, 1, 0, "ERROR",
       "Failed to process metric 'probe'. Reason:[3] \"it broke\" raised from "},
      {"probe(interrupted)", "QVR_ERROR", 0, 0, 0, "DEBUG", "Exception caught : "},
      {"probe(bad_alloc)", "QVR_ERROR", 0, 1, 0, "ERROR", "Failed to process request. Reason: "},
      {"probe(out_of_range)", "QVR_ERROR", 0, 1, 0, "ERROR",
       "Failed to process request. Reason: index"},
      {"probe(value)", "answer of probe", 0, 0, 1, "", ""},
      {"probe(null)", "QVR_NOTSUPPORTED", 0, 0, 1, "", ""},
      {"agent_check", "answer of agent", 0, 0, 1, "", ""},
      {"agent_successful_attributes", "answer of agent", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    // The counters run on through the whole table, so each row is judged by the difference between
    // before and after.
    RequestStatistics before = stats_.getStatistics();
    log_.clear();
    EXPECT_EQ(c.answer, answer(c.request)) << c.request;
    RequestStatistics after = stats_.getStatistics();
    EXPECT_EQ(c.invalid, after.invalidAttributes - before.invalidAttributes) << c.request;
    EXPECT_EQ(c.failed, after.failedAttributes - before.failedAttributes) << c.request;
    EXPECT_EQ(c.successful, after.successfulAttributes - before.successfulAttributes)
        << c.request;
    // A processing time is sampled exactly when the success counter rises; failed and invalid
    // requests must not enter the average.
    EXPECT_EQ(c.successful, after.processingSamples - before.processingSamples) << c.request;
    // An empty level marks a row without a log expectation; it does not claim that nothing was
    // logged.
    if (*c.level != '\0') {
      EXPECT_TRUE(log_.has(c.level, c.logged)) << c.request << "\n" << log_.all();
    }
  }
  // None of the rows is a timeout, the interrupted one included.
  EXPECT_EQ(0, stats_.getAttributeTimeouts());
}

// The system time set back while a request runs leaves its processing time
// as it was.
TEST_F(CmdProcessorTest, ProcessingTimeIgnoresASystemTimeStep) {
  testing::FakeClocks clocks;
  EXPECT_EQ("answer of probe", answer("probe(clock_step)"));
  EXPECT_DOUBLE_EQ(0.25, stats_.getStatistics().totalProcessingTime);
}

TEST_F(CmdProcessorTest, AnInterruptionLogsThreeDebugLines) {
  log_.clear();
  answer("probe(interrupted)");
  const std::string hashes(39, '#');
  std::vector<std::string> debug;
  for (const std::string& line : log_.lines()) {
    // The parser's own "Processing command" line is also at DEBUG level and is left out, so that
    // just the lines about the interruption are counted.
    if (line.compare(0, 6, "DEBUG ") == 0 && line.find("Processing command") == std::string::npos) {
      debug.push_back(messageOf(line));
    }
  }
  ASSERT_EQ(3u, debug.size());
  EXPECT_EQ(hashes, debug[0]);
  EXPECT_EQ(0u, debug[1].find("Exception caught : "));
  EXPECT_EQ(hashes, debug[2]);
}

TEST_F(CmdProcessorTest, ATakenNameKeepsItsGroupAndDestroysTheOffer) {
  int destroyed = 0;
  // SetUp has already registered a "probe" with this logger installed; clearing keeps its lines
  // from satisfying the check below.
  log_.clear();
  CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new ScriptedGroup("probe", &destroyed)));
  // The refused group is destroyed before registerMetric returns, and the "Loaded metric" line is
  // expected even so.
  EXPECT_EQ(1, destroyed);
  EXPECT_TRUE(log_.has("DEBUG", "Loaded metric: probe"));

  CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new ScriptedGroup("fresh", &destroyed)));
  EXPECT_EQ("answer of fresh", answer("fresh"));
  CmdProcessor::clearMetrics();
  // The count goes from 1 to 2 because the registry owned "fresh" until it was cleared.
  EXPECT_EQ(2, destroyed);
  EXPECT_TRUE(log_.has("DEBUG", "Metrics cleared."));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("fresh"));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("probe"));
}

TEST_F(CmdProcessorTest, ParseCommandCountsFailuresOnce) {
  MetricCommand command;
  EXPECT_THROW(processor_.parseCommand("", command), InvalidArgException);
  EXPECT_EQ(1, stats_.getInvalidAttributes());
  try {
    processor_.parseCommand("probe(x", command);
    FAIL() << "malformed request parsed";
  } catch (const Exception& e) {
    EXPECT_EQ("Malformed command.", e.getMessage());
  }
  EXPECT_EQ(2, stats_.getInvalidAttributes());
  EXPECT_TRUE(log_.has("ERROR", "Failed to parse command: Malformed command."));

  log_.clear();
  MetricCommand parsed;
  // Blanks around the name and the arguments are dropped, and the name is mapped:
  // filesystem_filesize becomes metric filesystem_file with function size.
  processor_.parseCommand(" filesystem_filesize ( /a , b ) ", parsed);
  EXPECT_EQ("filesystem_file", parsed.metric_);
  EXPECT_EQ("size", parsed.function_);
  EXPECT_EQ((std::vector<std::string>{"/a", "b"}), parsed.args_);
  EXPECT_EQ(std::vector<std::string>{
                "DEBUG Processing command | Metrics=filesystem_file Function=size ArgsNum=2"},
            log_.lines());
  // Still 2 from the failures above: a request that parses leaves the invalid counter alone.
  EXPECT_EQ(2, stats_.getInvalidAttributes());
}

TEST_F(CmdProcessorTest, ConcurrentRequestsAreEachCountedOnce) {
  const int kThreads = 8;
  const int kRequests = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      // Each thread has its own processor; what they share is the StatsManager and the static
      // registry. With 8 threads of 500 rounds, the three outcomes must each total 4000, and a
      // lost increment would show as less.
      CmdProcessor processor(&stats_);
      std::string text;
      for (int k = 0; k < kRequests; ++k) {
        processor.execute("probe", text);
        processor.execute("nothing", text);
        processor.execute("probe(failed)", text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  RequestStatistics totals = stats_.getStatistics();
  EXPECT_EQ(kThreads * kRequests, totals.successfulAttributes);
  EXPECT_EQ(kThreads * kRequests, totals.invalidAttributes);
  EXPECT_EQ(kThreads * kRequests, totals.failedAttributes);
}

TEST(StatsManagerTest, CountersAndAverage) {
  StatsManager stats;
  // With no samples the average is 0, not the result of a division by zero.
  EXPECT_EQ(0.0, stats.getAvgProcessingTime());
  EXPECT_EQ(0, stats.getStoredBuffer());
  stats.addProcessingTime(0.5);
  stats.addProcessingTime(1.5);
  stats.incrementAttributeTimeouts();
  RequestStatistics totals = stats.getStatistics();
  EXPECT_EQ(2, totals.successfulAttributes);
  EXPECT_EQ(2, totals.processingSamples);
  EXPECT_EQ(1, totals.attributeTimeouts);
  EXPECT_EQ(0, totals.invalidAttributes + totals.failedAttributes);
  // (0.5 + 1.5) / 2 samples = 1.0.
  EXPECT_DOUBLE_EQ(1.0, stats.getAvgProcessingTime());
  EXPECT_EQ(StatsManager::getInstance(), StatsManager::getInstance());
}

}  // namespace
}  // namespace quorvanta
