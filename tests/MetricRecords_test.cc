/*
 * Checks the values a metric request passes through: the text ResultInfo makes of numbers and
 * strings, the durations Timer measures, an empty MetricCommand, and the answers of the group base
 * classes. Most checks are tables of input and expected text. A Timer duration ends up as
 * ResultInfo text, so the timer tests lean on the six-decimal format checked earlier. Results of
 * execute are owned by the caller, and the tests put them in a unique_ptr at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "FakeClocks.h"
#include "lib/MetricCommand.h"
#include "lib/NetMetrics.h"
#include "lib/ResultInfo.h"
#include "lib/Timer.h"
#include "lib/Utils.h"
#include "lib/VfsMetrics.h"
#include "lib/VmMetrics.h"
#include "lib/WebMetrics.h"

namespace quorvanta {
namespace {

TEST(ResultInfoTest, IntegerTexts) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-42, "-42"},
      {-1, "-1"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ResultInfo(c.value).getValue());
}

TEST(ResultInfoTest, DoubleTextsHaveSixDecimalsAndNoExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.000000"},        {12.5, "12.500000"},
      {2.5, "2.500000"},        {0.0000004, "0.000000"},
      {-0.5, "-0.500000"},      {1234567.891, "1234567.891000"},
      {1e20, "100000000000000000000.000000"},
  };
  // 0.0000004 is under half of the sixth decimal and so reads as zero. 1e20 takes 21 digits, a
  // point and six decimals, 28 characters in all, so the text cannot be assumed to be short.
  for (const Case& c : cases) EXPECT_EQ(c.text, ResultInfo(c.value).getValue());
}

TEST(ResultInfoTest, TextsPassUnchanged) {
  EXPECT_EQ("", ResultInfo("").getValue());
  EXPECT_EQ("", ResultInfo(std::string()).getValue());
  EXPECT_EQ("QVR_ERROR", ResultInfo("QVR_ERROR").getValue());
  // The explicit length 3 carries the zero byte into the string; built from a plain char pointer,
  // it would end after "a".
  EXPECT_EQ(std::string("a\0b", 3), ResultInfo(std::string("a\0b", 3)).getValue());
}

TEST(ResultInfoTest, TimeIsTheWholeSecondsOfCreation) {
  int64_t before = static_cast<int64_t>(nowSeconds());
  ResultInfo first(int64_t{1});
  ResultInfo second("x");
  int64_t after = static_cast<int64_t>(nowSeconds());
  // Cutting to whole seconds keeps the order of times, so the two readings enclose both creation
  // times even when a second turns over in between.
  EXPECT_GE(first.getTime(), before);
  EXPECT_LE(second.getTime(), after);
  if (before == after) {
    EXPECT_EQ(first.getTime(), second.getTime());
  }
  EXPECT_EQ(8u, sizeof(first.getTime()));
}

TEST(TimerTest, NeverStartedReadsZero) {
  Timer timer;
  EXPECT_EQ(0.0, timer.elapsed());
}

// Durations come from the monotonic clock, to the microsecond: setting the
// system time between start and stop moves no duration.
TEST(TimerTest, ASystemTimeStepDoesNotMoveADuration) {
  struct Case {
    int64_t step;
    double passed;
    const char* text;
  } cases[] = {
      {-3600, 1.25, "1.250000"},
      {3600, 0.000002, "0.000002"},
      {-1, 0.0, "0.000000"},
  };
  for (const Case& c : cases) {
    // Set up before the timer starts, so that start and stop read the same fake clocks, and built
    // anew so that no case inherits the step of the one before.
    testing::FakeClocks clocks;
    Timer timer;
    double started = timer.start();
    // With a step of -3600 and 1.25 s passed, a timer on the system time would report -3598.75;
    // the expected answer stays 1.25.
    testing::FakeClocks::stepWall(c.step);
    testing::FakeClocks::advance(c.passed);
    double stopped = timer.stop();
    // Subtracting two clock readings can lose the last bits of a double, so this compares within a
    // nanosecond, far finer than the microsecond shown in the text.
    EXPECT_NEAR(c.passed, stopped - started, 1e-9) << c.text;
    EXPECT_EQ(c.text, ResultInfo(timer.elapsed()).getValue());
  }
}

TEST(TimerTest, MeasuresElapsedTimeAndCopies) {
  Timer timer;
  double started = timer.start();
  usleep(30 * 1000);
  double stopped = timer.stop();
  EXPECT_DOUBLE_EQ(stopped - started, timer.elapsed());
  // The sleep lasts at least 30 ms; the bound leaves 1 ms for rounding and sets no upper limit,
  // since a busy machine may wake the test late.
  EXPECT_GE(timer.elapsed(), 0.029);

  Timer copy;
  copy = timer;
  EXPECT_DOUBLE_EQ(timer.elapsed(), copy.elapsed());
  // The reference makes the next line a self-assignment without the compiler warning that a plain
  // copy = copy can draw. The duration must survive it.
  Timer& self = copy;
  copy = self;
  EXPECT_DOUBLE_EQ(timer.elapsed(), copy.elapsed());
}

TEST(MetricCommandTest, StartsEmpty) {
  MetricCommand command;
  EXPECT_TRUE(command.metric_.empty());
  EXPECT_TRUE(command.function_.empty());
  EXPECT_TRUE(command.args_.empty());
}

// The intermediate bases answer 0 to anything; a group names itself.
template <typename Base>
class Named : public Base {
 public:
  // Only passes the name on and overrides nothing, so the execute under test is the one inherited
  // from Base.
  explicit Named(const std::string& name) : Base(name) {}
};

TEST(MetricBasesTest, DefaultExecuteAnswersZeroAndKeepsTheName) {
  MetricCommand command;
  command.metric_ = "anything";
  command.function_ = "whatever";
  command.args_ = {"a", "b"};
  std::unique_ptr<MetricItem> groups[] = {
      std::unique_ptr<MetricItem>(new Named<NetMetrics>("network_tcp")),
      std::unique_ptr<MetricItem>(new Named<VfsMetrics>("filesystem")),
      std::unique_ptr<MetricItem>(new Named<VmMetrics>("memory")),
      std::unique_ptr<MetricItem>(new Named<WebMetrics>("webpage")),
  };
  const char* names[] = {"network_tcp", "filesystem", "memory", "webpage"};
  // Groups and names are paired by index, so a new group needs an entry at the same place in both
  // arrays and a higher bound here.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(names[k], groups[k]->getName());
    std::unique_ptr<ResultInfo> result(groups[k]->execute(command));
    EXPECT_EQ("0", result->getValue());
    std::unique_ptr<ResultInfo> empty(groups[k]->execute(MetricCommand()));
    EXPECT_EQ("0", empty->getValue());
  }
}

// getName is virtual (slot after execute), so the base asks the group.
class SelfNamed : public MetricItem {
 public:
  SelfNamed() : MetricItem("registered") {}
  ResultInfo* execute(const MetricCommand&) override { return new ResultInfo("x"); }
  // Returns a reference, so the text has to live as long as the object; that is why it is a member
  // and not a temporary.
  const std::string& getName() const override { return name_; }

 private:
  const std::string name_ = "its own";
};

TEST(MetricItemTest, GetNameIsAskedThroughTheBase) {
  std::unique_ptr<MetricItem> group(new SelfNamed());
  // The base was given "registered", so this text can only come from the override.
  EXPECT_EQ("its own", group->getName());
}

}  // namespace
}  // namespace quorvanta
