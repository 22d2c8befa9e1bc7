// The counter monitor's name and sample caches over a procfs fixture, with
// the counters' clock and sleep under the test's control.
#include "lib/win32/PerfMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CounterFixture.h"
#include "ManagerProcess.h"
#include "RecordingLogger.h"
#include "lib/Exception.h"
#include "platform/ProcessTable.h"

namespace quorvanta {
namespace {

// Drives the shared counter monitor through requests and checks both the returned numbers and the
// log lines, which reveal whether an answer was cached, recomputed or measured afresh. The fixture
// supplies the system figures and the clock in milliseconds; a test changes them between requests,
// or inside the sleep that separates the two samples of a rate. Because the monitor outlives the
// tests, the test class clears it on both sides of each one. Many checks depend on reading and
// emptying the log between requests, so that a line from an earlier request cannot satisfy a later
// check.
const char kTotal[] = "\\Processor(_Total)\\% Processor Time";
const char kUpTime[] = "\\System\\System Up Time";

class PerfMonitorTest : public ::testing::Test {
 protected:
  PerfMonitorTest() : logged_(&log_) { monitor_->clear(); }
  ~PerfMonitorTest() override { monitor_->clear(); }

  // The messages logged since the last call, one per line.
  std::string take() {
    std::string text = log_.all();
    log_.clear();
    return text;
  }

  CounterFixture fixture_;
  RecordingLogger log_;
  ScopedLogger logged_;
  PerfMonitor* monitor_ = PerfMonitor::getInstance();
};

TEST_F(PerfMonitorTest, LooksANameUpOnceAndFailsForAnUnknownIndex) {
  EXPECT_EQ("Processor", monitor_->getCounterName(238));
  // The whole text is compared, so this also proves that the first lookup did not report a cached
  // name; the repeat below does.
  EXPECT_EQ(
      "DEBUG Begin PerfMonitor::getCounterName\n"
      "DEBUG Looking for counter with index=238\n"
      "ERROR End Normal PerfMonitor::getCounterName\n",
      take());
  EXPECT_EQ("Processor", monitor_->getCounterName(238));
  EXPECT_TRUE(log_.has("DEBUG", "Found counter: Processor"));
  take();

  try {
    monitor_->getCounterName(7);
    FAIL() << "no exception";
  } catch (const ProcessingException& e) {
    // The exception carries no text; the index and the system's reason appear only in the log.
    EXPECT_STREQ("", e.what());
  }
  EXPECT_EQ(
      "DEBUG Begin PerfMonitor::getCounterName\n"
      "DEBUG Looking for counter with index=7\n"
      "ERROR PdhLookupPerfNameByIndex failed: No such file or directory\n\n"
      "ERROR Failed to init PerfCollector. Reson: \n",
      take());
}

TEST_F(PerfMonitorTest, ARateWaitsOneSecondForItsSecondSampleAndIsThenCached) {
  fixture_.writeLoad(2, 0, 1);
  // Runs between the two samples. Without a change here both would be alike, no ticks would pass
  // and the rate could not be computed.
  fixture_.onSleep = [this] { fixture_.writeStat({{30, 170}, {50, 150}}); };
  fixture_.now = 5000.0;
  EXPECT_EQ(40.0, monitor_->getCounterValue(kTotal));
  // The sleep also moves the fixture's clock, from 5000 to 6000, which is why the entry's age
  // counts from 6000 below.
  EXPECT_EQ(1000u, fixture_.slept);
  EXPECT_EQ(
      "DEBUG Begin PerfMonitor::getCounterValue\n"
      "DEBUG ### Entering getCounterValue\n"
      "DEBUG ### previous NOT record found\n"
      "DEBUG ### new -- rawData1\n"
      "DEBUG ### new -- counterValue\n"
      "DEBUG ### Sleeping for 1 second\n"
      "DEBUG ### new -- rawData2\n"
      "DEBUG ### delete -- rawData1\n"
      "DEBUG ### new -- newCounterData\n"
      "DEBUG ### insert values in map\n"
      "DEBUG End Normal PerfMonitor::getCounterValue\n"
      "DEBUG End Successful PerfMonitor::getCounterValue\n",
      take());

  // Cached at 6000 ms: the same value up to 1000.0 ms later, whatever the sources say.
  fixture_.writeStat({{130, 170}, {150, 150}});
  // Exactly 1000 ms after caching is still fresh: the limit is inclusive. The figures just written
  // would give 100, so 40 can only be the cached value.
  fixture_.now = 7000.0;
  EXPECT_EQ(40.0, monitor_->getCounterValue(kTotal));
  EXPECT_EQ(
      "DEBUG Begin PerfMonitor::getCounterValue\n"
      "DEBUG ### Entering getCounterValue\n"
      "DEBUG ### previous record found\n"
      "DEBUG ### currentime = 7000, previoustime = 6000, diff = 1000\n"
      "DEBUG ### returning result = 40\n",
      take());

  // 1000.1 ms: computed over the cached raw sample (200 busy of 200 ticks).
  fixture_.now = 7000.1;
  // Busy ticks rise by 100 on each of two processors while the idle ones stay at 170 and 150,
  // hence 200 of 200. The cached sample serves as the first one, so no second sleep is needed and
  // the total slept stays at 1000.
  EXPECT_EQ(100.0, monitor_->getCounterValue(kTotal));
  EXPECT_EQ(1000u, fixture_.slept);
  EXPECT_TRUE(log_.has("DEBUG", "### previosly collected value is old, recalculate the new value"));
  EXPECT_TRUE(log_.has("DEBUG", "### delete -- prevCounterData"));
  take();
  // The recomputation renewed the entry at 7000.1, so its age is now 499.9 ms and the new value is
  // served from the cache.
  fixture_.now = 7500.0;
  EXPECT_EQ(100.0, monitor_->getCounterValue(kTotal));
  EXPECT_TRUE(log_.has("DEBUG", "### returning result = 100"));
}

// First requests of five spellings of one rate counter (one of them twice)
// wait for their second samples side by side, and a cheap request is
// answered before any of them ends. Each spelling is a cache key of its own.
TEST_F(PerfMonitorTest, RatesWaitForTheirSecondSampleWithoutHoldingOthersUp) {
  // Six requests over five distinct keys. The repeated kTotal sleeps as well, because its twin has
  // cached nothing yet when it arrives.
  const std::vector<std::string> spellings = {
      kTotal, "\\processor(_total)\\% processor time", "\\PROCESSOR(_TOTAL)\\% PROCESSOR TIME",
      "\\Processor(_total)\\% Processor Time", "\\processor(_Total)\\% Processor time", kTotal};
  fixture_.writeLoad(2, 0, 1);
  fixture_.writeUptime("50.00");
  std::mutex mutex;
  std::condition_variable changed;
  size_t sleeping = 0;
  bool released = false;
  std::vector<std::string> events;
  auto record = [&](const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  };
  // Replaces the fixture's sleep with one that parks each rate until release(). It leaves the
  // fixture's clock alone, so entries cached in this test have age 0 when they are read again.
  platform::setCounterSleep([&](uint32_t) {
    std::unique_lock<std::mutex> lock(mutex);
    ++sleeping;
    changed.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  };

  // Sized before the threads start: each writes only its own element, so no lock or reallocation
  // is involved. The -1 marks a value that was never written.
  std::vector<double> values(spellings.size(), -1.0);
  std::vector<std::thread> rates;
  for (size_t i = 0; i < spellings.size(); ++i) {
    rates.emplace_back([&, i] {
      values[i] = monitor_->getCounterValue(spellings[i]);
      record("rate");
    });
  }
  // EXPECT rather than ASSERT: returning early would destroy joinable threads, which ends the
  // process. The test has to go on to release() and the joins even when a wait fails.
  EXPECT_TRUE(qvtest::waitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return sleeping == spellings.size();
  }));
  std::atomic<bool> answered(false);
  // Asked on its own thread, so if the monitor did block it, the main thread could still release
  // the rates and finish.
  std::thread cheap([&] {
    EXPECT_EQ(50.0, monitor_->getCounterValue(kUpTime));
    record("cheap");
    answered = true;
  });
  EXPECT_TRUE(qvtest::waitUntil([&] { return answered.load(); }));
  // Every rate has taken its first sample once it sleeps, so changing the figures before release()
  // gives all of them the same pair of samples. Written earlier, the change could slip into a
  // first sample.
  fixture_.writeStat({{30, 170}, {50, 150}});
  release();
  cheap.join();
  for (std::thread& rate : rates) rate.join();

  ASSERT_FALSE(events.empty());
  // The rates record themselves only after release(), which follows the cheap answer, so any other
  // first event means that the cheap request was held up.
  EXPECT_EQ("cheap", events.front());
  EXPECT_EQ(spellings.size() + 1, events.size());
  for (size_t i = 0; i < spellings.size(); ++i) {
    EXPECT_EQ(40.0, values[i]) << spellings[i];
    take();
    // Asked again under each spelling to show that every one of them left an entry under its own
    // key.
    EXPECT_EQ(40.0, monitor_->getCounterValue(spellings[i]));
    EXPECT_TRUE(log_.has("DEBUG", "### returning result = 40")) << spellings[i];
  }
}

TEST_F(PerfMonitorTest, APathThatCannotBeAddedIsUnsupportedEveryTime) {
  // One path names an object that is not supported, the other a remote machine. Both are tried
  // twice because a remembered failure would change the second log.
  for (const char* path : {"\\Memory\\Available Bytes", "\\\\server\\System\\System Up Time"}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        monitor_->getCounterValue(path);
        FAIL() << path;
      } catch (const UnsupportedException& e) {
        EXPECT_STREQ("Command unsupported.", e.what());
      }
      EXPECT_TRUE(log_.has("DEBUG", "### previous NOT record found")) << path;
      EXPECT_TRUE(log_.has("ERROR", std::string("Can't add counter [") + path + "] [")) << path;
      // The exception leaves before the closing log lines, unlike the failures of the next test,
      // which return 0 and log a normal end.
      EXPECT_FALSE(log_.has("DEBUG", "End Normal"));
      take();
    }
  }
}

TEST_F(PerfMonitorTest, FailuresOfAFirstRequestAnswerZeroAndCacheNothing) {
  // A marker for rows that fail without an injected fault; it is compared before use and never
  // passed to setPdhFault(), so the status in those rows is ignored.
  const platform::PdhOperation kNoFault = platform::PdhOperation(-1);
  const struct {
    const char* path;
    platform::PdhOperation fault;
    platform::PDH_STATUS status;
    const char* line;
  } cases[] = {
      {"\\Process(nothing_runs_this)\\% Processor Time", kNoFault, 0,
       "ERROR Can't get counter value [\\Process(nothing_runs_this)\\% Processor Time] [The "
       "counter's instance is not present.\n]"},
      {kUpTime, platform::PdhOperation::kCollect, platform::PDH_CSTATUS_INVALID_DATA,
       "ERROR Can't collect data [\\System\\System Up Time] [The counter's data is not valid.\n]"},
      {kUpTime, platform::PdhOperation::kGetRawValue, platform::PDH_CSTATUS_INVALID_DATA,
       "ERROR Can't get counter value [\\System\\System Up Time] [The counter's data is not valid.\n]"},
      {kUpTime, platform::PdhOperation::kCalculate, platform::PDH_INVALID_ARGUMENT,
       "ERROR Can't format counter value...[\\System\\System Up Time] [An argument is missing or "
       "not valid.\n]"},
      // Both samples of a rate alike: no ticks passed.
      {kTotal, kNoFault, 0,
       "ERROR Can't format counter value..[\\Processor(_Total)\\% Processor Time] [The counter's "
       "data is not valid.\n]"},
  };
  for (const auto& c : cases) {
    if (c.fault != kNoFault) platform::setPdhFault(c.fault, c.status);
    EXPECT_EQ(0.0, monitor_->getCounterValue(c.path));
    // Cleared before the repeat below, so that the second request fails or succeeds on the
    // fixture's figures alone.
    platform::clearPdhFaults();
    EXPECT_NE(std::string::npos, log_.all().find(c.line)) << c.line << "\n" << log_.all();
    EXPECT_TRUE(log_.has("DEBUG", "End Successful PerfMonitor::getCounterValue"));
    take();
    // Nothing was cached: the next request starts afresh.
    monitor_->getCounterValue(c.path);
    EXPECT_TRUE(log_.has("DEBUG", "### previous NOT record found"));
    take();
    // Three rows share kUpTime, and the repeat without a fault can cache it. Without this the next
    // row would find an entry and not be a first request.
    monitor_->clear();
  }
}

TEST_F(PerfMonitorTest, AFailedRecomputationKeepsTheEntry) {
  fixture_.writeUptime("100.00");
  EXPECT_EQ(100.0, monitor_->getCounterValue(kUpTime));
  fixture_.writeUptime("102.00");
  // Makes the entry 2000 ms old, past the 1000 ms limit, so the next request must recompute
  // instead of answering 100.
  fixture_.now += 2000;
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_NO_DATA);
  EXPECT_EQ(0.0, monitor_->getCounterValue(kUpTime));
  EXPECT_FALSE(log_.has("ERROR", ""));  // silent

  // Faults are set per operation: this lets collection succeed again, so that the request gets as
  // far as the calculation, which then fails.
  platform::setPdhFault(platform::PdhOperation::kCollect, platform::PDH_OK);
  platform::setPdhFault(platform::PdhOperation::kCalculate, platform::PDH_CSTATUS_INVALID_DATA);
  EXPECT_EQ(0.0, monitor_->getCounterValue(kUpTime));
  // The dots tell the places apart: one for a recomputation, two for a first rate, three for a
  // first value from a single sample.
  EXPECT_TRUE(log_.has("ERROR", "Can't format counter value.[\\System\\System Up Time] ["));
  platform::clearPdhFaults();
  take();

  // The old entry (100 s, cached at 0 ms) is still there, and old.
  EXPECT_EQ(102.0, monitor_->getCounterValue(kUpTime));
  // The previous time is still 0, so neither failure renewed the entry's time.
  EXPECT_TRUE(log_.has("DEBUG", "### currentime = 2000, previoustime = 0, diff = 2000"));
}

TEST_F(PerfMonitorTest, AProcessStartedAgainIsMeasuredFromItsNextRequestOn) {
  const uint64_t ticks = static_cast<uint64_t>(platform::clockTicksPerSecond());
  const std::string path = "\\Process(quorvanta_agentd)\\% Processor Time";
  fixture_.writeProcess(100, "/usr/bin/quorvanta_agentd", "", 0, 0);
  // Half a second of processor time during the one-second sleep gives 50.
  fixture_.onSleep = [&] { fixture_.writeProcess(100, "/usr/bin/quorvanta_agentd", "", ticks / 2, 0); };
  EXPECT_EQ(50.0, monitor_->getCounterValue(path));

  fixture_.removeProcess(100);
  // The same program under another process id and start value, as after a restart.
  fixture_.writeProcess(200, "/usr/bin/quorvanta_agentd", "", ticks, 0, 9000);
  fixture_.now += 2000;
  EXPECT_EQ(0.0, monitor_->getCounterValue(path));  // cannot pair with the old process
  EXPECT_TRUE(log_.has("ERROR", "Can't format counter value.["));
  fixture_.writeProcess(200, "/usr/bin/quorvanta_agentd", "", ticks * 3, 0, 9000);
  fixture_.now += 4000;
  // From one second of processor time to three in 4000 ms is 2 of 4, or 50. The failed request
  // above therefore left the new process's sample behind as the base for this one.
  EXPECT_EQ(50.0, monitor_->getCounterValue(path));
}

TEST_F(PerfMonitorTest, PathsAreKeysAsWrittenAndTheLeastRecentlyUsedGoesFirst) {
  fixture_.writeUptime("50.00");
  // Letter-case variants of one counter: distinct paths of the cache.
  auto variant = [](size_t n) {
    std::string path = kUpTime;
    for (size_t bit = 0, i = 0; i < path.size(); ++i) {
      if (!isalpha(static_cast<unsigned char>(path[i]))) continue;
      const unsigned char c = static_cast<unsigned char>(path[i]);
      // Bit k of n flips the case of the k-th letter; other characters use up no bit. So n = 0 is
      // the path itself, and n = 5 flips the first and third letters. The path has 18 letters,
      // which keeps variants distinct for n below 2^18.
      if (n & (size_t(1) << bit++)) path[i] = static_cast<char>(isupper(c) ? tolower(c) : toupper(c));
    }
    return path;
  };
  // Fills the cache exactly. The clock stands still, so no entry grows old and a miss further down
  // can only mean eviction.
  for (size_t n = 0; n < PerfMonitor::kMaxCachedPaths; ++n) monitor_->getCounterValue(variant(n));
  monitor_->getCounterValue(variant(0));  // now the most recently used
  take();
  monitor_->getCounterValue(variant(PerfMonitor::kMaxCachedPaths));  // one more: 1 goes
  EXPECT_TRUE(log_.has("DEBUG", "### previous NOT record found"));
  take();
  monitor_->getCounterValue(variant(0));
  EXPECT_TRUE(log_.has("DEBUG", "### previous record found"));
  take();
  // Variant 1 became the oldest when 0 was used again. Checking 0 first matters, since asking for
  // 1 inserts it and pushes out another entry.
  monitor_->getCounterValue(variant(1));
  EXPECT_TRUE(log_.has("DEBUG", "### previous NOT record found"));
}

}  // namespace
}  // namespace quorvanta
