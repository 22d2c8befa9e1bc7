// The "perf_counter" metric group over a procfs fixture.
#include "lib/win32/metrics/PerfMetrics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CounterFixture.h"
#include "RecordingLogger.h"
#include "lib/Exception.h"
#include "lib/win32/PerfMonitor.h"

namespace quorvanta {
namespace {

// Sends commands to one metric group and checks the text that comes back or the exception that
// escapes. The counter monitor is a single shared instance, so its cache is emptied before and
// after each test to keep values from leaking between them.
class PerfCounterMetricsTest : public ::testing::Test {
 protected:
  PerfCounterMetricsTest() : logged_(&log_) { PerfMonitor::getInstance()->clear(); }
  ~PerfCounterMetricsTest() override { PerfMonitor::getInstance()->clear(); }

  std::string answer(const std::vector<std::string>& args) {
    MetricCommand command;
    command.metric_ = "perf_counter";
    command.function_ = "anything";
    command.args_ = args;
    std::unique_ptr<ResultInfo> result(group_.execute(command));
    return result->getValue();
  }

  CounterFixture fixture_;
  RecordingLogger log_;
  // Takes the address of log_, so it must stay declared after it: built later, destroyed earlier.
  ScopedLogger logged_;
  PerfCounterMetrics group_;
};

TEST_F(PerfCounterMetricsTest, AnswersTheCounterOfItsFirstArgument) {
  fixture_.writeUptime("3600.25");
  EXPECT_EQ("perf_counter", group_.getName());
  // The second path is unsupported, as the next test shows, so a number here proves that only the
  // first one decided the answer.
  EXPECT_EQ("3600.250000", answer({"\\System\\System Up Time", "\\Memory\\Available Bytes"}));
}

TEST_F(PerfCounterMetricsTest, AnswersItsOwnFailures) {
  EXPECT_EQ("QVR_NOTSUPPORTED", answer({"\\Memory\\Available Bytes"}));
  EXPECT_TRUE(log_.has("ERROR", "Metric 'perf_counter' \\Memory\\Available Bytes is unsupported. "
                                "Reason: Command unsupported."));
  // A counter that cannot be read now is no failure of the group: 0.
  EXPECT_EQ("0.000000", answer({"\\Process(nothing_runs_this)\\% Processor Time"}));
  // Unlike the failures above, which come back as text, an empty argument list leaves execute() as
  // an exception.
  try {
    answer({});
    FAIL() << "answered without a path";
  } catch (const InvalidArgException& e) {
    EXPECT_STREQ("Missing argument", e.what());
  }
}

}  // namespace
}  // namespace quorvanta
