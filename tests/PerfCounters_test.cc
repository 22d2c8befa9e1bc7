// The performance-counter stand-in over fixture and real procfs data.
#include "platform/PerfCounters.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CounterFixture.h"
#include "lib/win32/WinApp.h"
#include "platform/ProcessTable.h"
#include "platform/SystemStat.h"

namespace quorvanta {
namespace {

using namespace platform;
using namespace std::string_literals;

// One query for the test's counters, closed at the end.
class Query {
 public:
  Query() { EXPECT_EQ(PDH_OK, pdhOpenQuery(&query_)); }
  ~Query() { pdhCloseQuery(query_); }

  // A refusal is reported with its path but does not end the test, since ASSERT_EQ cannot be used
  // in a method that returns a value. Tests that expect a refusal call pdhAddCounter on handle()
  // instead.
  PDH_HCOUNTER add(const std::string& path) {
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(PDH_OK, pdhAddCounter(query_, path.c_str(), &counter)) << path;
    return counter;
  }
  PDH_STATUS collect() { return pdhCollectQueryData(query_); }
  PDH_HQUERY handle() const { return query_; }

 private:
  PDH_HQUERY query_ = nullptr;
};

// Returns a copy of the counter's latest sample, which a test can keep as the earlier one of a
// pair across further collections. The call succeeds even when the sample holds no data; that
// shows only in its CStatus.
PDH_RAW_COUNTER raw(PDH_HCOUNTER counter) {
  PDH_RAW_COUNTER sample;
  EXPECT_EQ(PDH_OK, pdhGetRawCounterValue(counter, &sample));
  return sample;
}

// The status and value of a sample, computed over the one before it.
std::pair<PDH_STATUS, double> value(PDH_HCOUNTER counter, const PDH_RAW_COUNTER& sample,
                                    const PDH_RAW_COUNTER* previous) {
  PDH_FMT_COUNTERVALUE v;
  // A null previous is allowed: counters of one sample still get a value, while rates give
  // PDH_CSTATUS_INVALID_DATA.
  PDH_STATUS status = pdhCalculateCounterFromRawValue(counter, PDH_FMT_DOUBLE, &sample, previous, &v);
  EXPECT_EQ(status, v.CStatus);
  return {status, v.doubleValue};
}

TEST(PerfCountersTest, AddsTheKnownPathsAndRefusesEveryOther) {
  CounterFixture fixture;
  // Two processors, at positions 0 and 1, so in the cases below Processor(1) is the last one there
  // is and Processor(2) has no instance.
  fixture.writeLoad(2, 0, 0);
  const struct {
    const char* path;
    PDH_STATUS status;
  } cases[] = {
      {"\\Processor(_Total)\\% Processor Time", PDH_OK},
      {"\\processor(_total)\\% PROCESSOR TIME", PDH_OK},
      {"\\Processor(1)\\% Processor Time", PDH_OK},
      {"\\System\\Processor Queue Length", PDH_OK},
      {"\\System\\System Up Time", PDH_OK},
      {"\\Process(anything)\\% Processor Time", PDH_OK},  // found or not at each sample
      {"\\\\otherhost\\System\\System Up Time", PDH_CSTATUS_NO_MACHINE},
      {"\\\\localhost\\Processor(_Total)\\% Processor Time", PDH_CSTATUS_NO_MACHINE},
      {"\\Processor(2)\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\Processor\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\Processor(-1)\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\Processor(99999999999)\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\Process()\\% Processor Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\System(x)\\System Up Time", PDH_CSTATUS_NO_INSTANCE},
      {"\\Memory\\Available Bytes", PDH_CSTATUS_NO_OBJECT},
      {"\\Processor(_Total)\\% Idle Time", PDH_CSTATUS_NO_COUNTER},
      {"\\System\\System Up Time ", PDH_CSTATUS_NO_COUNTER},
      {"\\System\\", PDH_CSTATUS_NO_COUNTER},
      {"System\\System Up Time", PDH_CSTATUS_BAD_COUNTERNAME},
      {"\\System", PDH_CSTATUS_BAD_COUNTERNAME},
      {"\\Processor(_Total\\% Processor Time", PDH_CSTATUS_BAD_COUNTERNAME},
      {"", PDH_CSTATUS_BAD_COUNTERNAME},
  };
  Query query;
  for (const auto& c : cases) {
    // A fresh handle for each case, so that none is carried over from the case before.
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(c.status, pdhAddCounter(query.handle(), c.path, &counter)) << c.path;
  }
}

TEST(PerfCountersTest, ProcessorTimeIsARateOfBusyOverTotalTicksByPosition) {
  CounterFixture fixture;
  // Each processor is given as busy ticks, idle ticks and, optionally, ticks waiting for I/O. The
  // counts are running totals, so only the difference between two samples means anything.
  fixture.writeStat({{100, 100}, {100, 100}});
  Query query;
  PDH_HCOUNTER total = query.add("\\Processor(_Total)\\% Processor Time");
  PDH_HCOUNTER second = query.add("\\Processor(1)\\% Processor Time");
  ASSERT_EQ(PDH_OK, query.collect());
  PDH_RAW_COUNTER totalBefore = raw(total), secondBefore = raw(second);
  // A rate has no value from one sample alone.
  EXPECT_EQ(PDH_CSTATUS_INVALID_DATA, value(total, totalBefore, nullptr).first);

  // Processor 0: 30 busy of 100; processor 1: 80 busy, 10 idle, 10 waiting
  // for I/O, which counts as not busy.
  fixture.writeStat({{130, 170}, {180, 110, 10}});
  ASSERT_EQ(PDH_OK, query.collect());
  // The total adds up the ticks of both processors before dividing: 30 + 80 busy of 200 is 55%.
  // Processor 1 alone has 80 of 100.
  EXPECT_EQ(std::make_pair(PDH_OK, 55.0), value(total, raw(total), &totalBefore));
  EXPECT_EQ(std::make_pair(PDH_OK, 80.0), value(second, raw(second), &secondBefore));

  // Processor 1 goes offline: position 1 is no longer present.
  fixture.writeStat({{230, 170}});
  ASSERT_EQ(PDH_OK, query.collect());
  EXPECT_EQ(PDH_CSTATUS_NO_INSTANCE, raw(second).CStatus);
  // The earlier sample is good, yet the status of the newer one decides the result.
  EXPECT_EQ(PDH_CSTATUS_NO_INSTANCE, value(second, raw(second), &secondBefore).first);
}

TEST(PerfCountersTest, OneSampleCountersNeedNoPreviousSample) {
  CounterFixture fixture;
  // Two processors and 7 runnable tasks: those beyond one for each processor count as waiting, so
  // the queue length is 7 - 2 = 5.
  fixture.writeStat({{0, 0}, {0, 0}}, 7);
  fixture.writeUptime("12345.67");
  Query query;
  PDH_HCOUNTER queue = query.add("\\System\\Processor Queue Length");
  PDH_HCOUNTER uptime = query.add("\\System\\System Up Time");
  ASSERT_EQ(PDH_OK, query.collect());
  EXPECT_EQ(std::make_pair(PDH_OK, 5.0), value(queue, raw(queue), nullptr));
  EXPECT_EQ(std::make_pair(PDH_OK, 12345.67), value(uptime, raw(uptime), nullptr));

  fixture.writeStat({{0, 0}, {0, 0}}, 1);  // fewer runnable than processors
  ASSERT_EQ(PDH_OK, query.collect());
  // 1 - 2 would be -1; the length stops at 0.
  EXPECT_EQ(std::make_pair(PDH_OK, 0.0), value(queue, raw(queue), nullptr));

  PDH_FMT_COUNTERVALUE rounded;
  PDH_RAW_COUNTER sample = raw(uptime);
  ASSERT_EQ(PDH_OK, pdhCalculateCounterFromRawValue(uptime, PDH_FMT_LONG, &sample, nullptr, &rounded));
  // The long format rounds to the nearest number: 12345.67 becomes 12346, where cutting off would
  // give 12345.
  EXPECT_EQ(12346, rounded.longValue);
}

TEST(PerfCountersTest, ProcessTimeFollowsTheFirstProcessOfThatProgram) {
  CounterFixture fixture;
  // Process times are counted in clock ticks whose rate depends on the host, so the fixture's
  // values are built from it.
  const uint64_t ticks = static_cast<uint64_t>(clockTicksPerSecond());
  // No program link (not ours to inspect): never named by its command line.
  fixture.writeProcess(40, "", "/usr/bin/quorvanta_agentd\0-x"s, 0, 0);
  // Linux appends " (deleted)" to the link of a program whose file was removed or replaced while
  // it runs; the process must still be found by its name.
  fixture.writeProcess(41, "/usr/bin/quorvanta_agentd (deleted)", "ignored", 0, 0);
  fixture.writeProcess(7, "/usr/bin/other", "/usr/bin/quorvanta_agentd", 0, 0);  // exe wins
  fixture.writeProcess(60, "/opt/quorvanta_agentd", "", 500, 500);
  Query query;
  PDH_HCOUNTER agent = query.add("\\Process(quorvanta_agentd)\\% Processor Time");
  ASSERT_EQ(PDH_OK, query.collect());
  PDH_RAW_COUNTER before = raw(agent);
  // Of the four processes only 41 and 60 run a program of this name by their links, and 41 comes
  // first.
  EXPECT_EQ(41, before.InstanceId);

  // Two seconds later it has used half a second of one processor: 25%.
  fixture.now += 2000;
  // Both tick counts add to the time used: at 100 ticks a second, 30 + 20 = 50 ticks are 0.5 s,
  // over the 2000 ms that the clock was moved on.
  fixture.writeProcess(41, "/usr/bin/quorvanta_agentd (deleted)", "", ticks * 3 / 10,
                       ticks * 2 / 10);
  ASSERT_EQ(PDH_OK, query.collect());
  PDH_RAW_COUNTER after = raw(agent);
  EXPECT_EQ(std::make_pair(PDH_OK, 25.0), value(agent, after, &before));

  // Gone: the next one of the name, a new instance that cannot pair with the old.
  fixture.removeProcess(41);
  fixture.now += 1000;
  ASSERT_EQ(PDH_OK, query.collect());
  EXPECT_EQ(60, raw(agent).InstanceId);
  // Paired across the two processes, the difference would be nonsense: at 100 ticks a second, 1000
  // ticks of process 60 less 50 of process 41 within one second would read as 950%.
  EXPECT_EQ(PDH_CSTATUS_INVALID_DATA, value(agent, raw(agent), &after).first);

  // Its id reused by another process (another start time): looked up anew.
  fixture.removeProcess(60);
  fixture.writeProcess(60, "/usr/bin/bash", "bash", 1, 1, 5000);
  ASSERT_EQ(PDH_OK, query.collect());
  // No other process is left to take over: 40 has no program link and 7 runs another program.
  EXPECT_EQ(PDH_CSTATUS_NO_INSTANCE, raw(agent).CStatus);
}

TEST(PerfCountersTest, ACollectionReadsEachSourceOnce) {
  CounterFixture fixture;
  fixture.writeLoad(4, 10, 1, 3);
  fixture.writeProcess(50, "/bin/quorvanta_agentd", "", 1, 1);
  Query query;
  query.add("\\Processor(_Total)\\% Processor Time");
  for (int k = 0; k < 4; ++k) query.add("\\Processor(" + std::to_string(k) + ")\\% Processor Time");
  query.add("\\System\\Processor Queue Length");
  query.add("\\System\\System Up Time");
  query.add("\\System\\System Up Time");
  query.add("\\Process(quorvanta_agentd)\\% Processor Time");
  query.add("\\Process(quorvanta_agentd)\\% Processor Time");
  // This first collection also has to search for the process, which takes more reads than the
  // later ones, so it is made before the watches are set.
  ASSERT_EQ(PDH_OK, query.collect());  // the processes are found

  // Non-blocking, so that the read loop below ends once the events are used up instead of waiting
  // for more.
  int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  // Maps each watch to the prefix of the names it reports. A watch on a directory covers the files
  // directly in it but not those in its subdirectories, so the process's own directory needs a
  // second one.
  std::map<int, std::string> directories = {
      {inotify_add_watch(watcher, fixture.dir().path().c_str(), IN_ACCESS), ""},
      {inotify_add_watch(watcher, fixture.dir().file("50").c_str(), IN_ACCESS), "50/"}};
  ASSERT_EQ(PDH_OK, query.collect());
  std::map<std::string, int> reads;
  // Aligned because the bytes are read in place as inotify_event structures.
  alignas(inotify_event) char events[8192];
  ssize_t length;
  while ((length = read(watcher, events, sizeof(events))) > 0) {
    for (char* p = events; p < events + length;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
      // An event about the watched directory itself carries no name and is not counted.
      if (event->len > 0) ++reads[directories[event->wd] + event->name];
      // Events vary in size: len is the room taken by the name with its padding, which follows the
      // fixed part.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  // Ten counters, three reads: the processor counters and the queue length share stat, both
  // up-time counters share uptime, and both process counters share 50/stat. The exact map also
  // rules out a read of any other file in the two directories.
  EXPECT_EQ((std::map<std::string, int>{{"50/stat", 1}, {"stat", 1}, {"uptime", 1}}), reads);
}

TEST(PerfCountersTest, StatisticsCoverTheRingFromItsFirstEntry) {
  CounterFixture fixture;
  Query query;
  PDH_HCOUNTER queue = query.add("\\System\\Processor Queue Length");
  PDH_HCOUNTER total = query.add("\\Processor(_Total)\\% Processor Time");
  // A ring of three, the oldest in slot 1: queue lengths 2, 4, 9 (slots 1, 2, 0).
  PDH_RAW_COUNTER queueRing[3], totalRing[3];
  const int lengths[3] = {9, 2, 4};
  const Ticks ticks[3] = {{60, 140}, {0, 0}, {10, 90}};
  for (int slot : {1, 2, 0}) {
    // With a single processor, one runnable task more than the wanted length gives that length.
    fixture.writeStat({ticks[slot]}, 1 + lengths[slot]);
    ASSERT_EQ(PDH_OK, query.collect());
    queueRing[slot] = raw(queue);
    totalRing[slot] = raw(total);
  }
  PDH_STATISTICS statistics;
  ASSERT_EQ(PDH_OK, pdhComputeCounterStatistics(queue, PDH_FMT_DOUBLE, 1, 3, queueRing, &statistics));
  // (2 + 4 + 9) / 3 = 5.
  EXPECT_EQ(5.0, statistics.mean.doubleValue);
  EXPECT_EQ(3u, statistics.count);

  // A rate's mean is the rate from the oldest to the newest: 60 of 200 ticks.
  ASSERT_EQ(PDH_OK, pdhComputeCounterStatistics(total, PDH_FMT_DOUBLE, 1, 3, totalRing, &statistics));
  // Slot 1 holds the oldest sample, 0 busy of 0, and slot 0 the newest, 60 busy and 140 idle.
  EXPECT_EQ(30.0, statistics.mean.doubleValue);
  // One sample of a rate gives nothing.
  EXPECT_EQ(PDH_CSTATUS_INVALID_DATA,
            pdhComputeCounterStatistics(total, PDH_FMT_DOUBLE, 0, 1, totalRing, &statistics));
  // A newest sample without data gives its own status.
  queueRing[0].CStatus = PDH_CSTATUS_NO_INSTANCE;
  // With the first entry in slot 1 and three entries, the newest is in slot (1 + 3 - 1) % 3 = 0,
  // the one just marked.
  EXPECT_EQ(PDH_CSTATUS_NO_INSTANCE,
            pdhComputeCounterStatistics(queue, PDH_FMT_DOUBLE, 1, 3, queueRing, &statistics));
  // The first entry must lie within the ring: slot 3 of three does not exist.
  EXPECT_EQ(PDH_INVALID_ARGUMENT,
            pdhComputeCounterStatistics(queue, PDH_FMT_DOUBLE, 3, 3, queueRing, &statistics));
}

TEST(PerfCountersTest, NamesByIndex) {
  const std::map<uint32_t, std::string> names = {
      {2, "System"},   {6, "% Processor Time"}, {44, "Processor Queue Length"},
      {230, "Process"}, {238, "Processor"},      {674, "System Up Time"}};
  for (const auto& entry : names) {
    char buffer[108] = {0};
    // The size goes in as the room in the buffer and, when that is too small, comes back as the
    // room needed.
    uint32_t size = sizeof(buffer);
    ASSERT_EQ(PDH_OK, pdhLookupPerfNameByIndex(entry.first, buffer, &size));
    EXPECT_EQ(entry.second, buffer);
  }
  char buffer[8];
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(PDH_INSUFFICIENT_BUFFER, pdhLookupPerfNameByIndex(44, buffer, &size));
  EXPECT_EQ(ERANGE, errno);
  // "Processor Queue Length" has 22 characters, and the terminator makes 23.
  EXPECT_EQ(23u, size);
  // The failed call left 23 in size, more than the buffer holds, so it is set again.
  size = sizeof(buffer);
  EXPECT_EQ(PDH_INVALID_ARGUMENT, pdhLookupPerfNameByIndex(3, buffer, &size));
  EXPECT_EQ(ENOENT, errno);
}

TEST(PerfCountersTest, StaleHandlesAreRefusedAndFaultsInjected) {
  CounterFixture fixture;
  PDH_HQUERY query = nullptr;
  ASSERT_EQ(PDH_OK, pdhOpenQuery(&query));
  // A query without counters has nothing to collect, and says so by its status.
  EXPECT_EQ(PDH_NO_DATA, pdhCollectQueryData(query));
  PDH_HCOUNTER counter = nullptr;
  ASSERT_EQ(PDH_OK, pdhAddCounter(query, "\\System\\System Up Time", &counter));
  PDH_RAW_COUNTER sample;
  EXPECT_EQ(PDH_OK, pdhGetRawCounterValue(counter, &sample));
  // The call itself succeeds for a valid handle; the sample's own status tells that it holds
  // nothing.
  EXPECT_EQ(PDH_CSTATUS_INVALID_DATA, sample.CStatus);  // not collected yet

  const struct {
    PdhOperation operation;
    std::function<PDH_STATUS()> call;
  } operations[] = {
      {PdhOperation::kOpenQuery, [] { PDH_HQUERY q; return pdhOpenQuery(&q); }},
      {PdhOperation::kAddCounter,
       [&] { PDH_HCOUNTER c; return pdhAddCounter(query, "\\System\\System Up Time", &c); }},
      {PdhOperation::kCollect, [&] { return pdhCollectQueryData(query); }},
      {PdhOperation::kGetRawValue, [&] { return pdhGetRawCounterValue(counter, &sample); }},
      {PdhOperation::kCalculate,
       [&] {
         PDH_FMT_COUNTERVALUE v;
         return pdhCalculateCounterFromRawValue(counter, PDH_FMT_DOUBLE, &sample, nullptr, &v);
       }},
  };
  for (const auto& op : operations) {
    // The injected code must come back unchanged from the operation, although its arguments are
    // good.
    setPdhFault(op.operation, 0xC0000BC0);
    EXPECT_EQ(0xC0000BC0, op.call());
    // The fault is not tied to a query, so it is cleared here or it would reach later calls and
    // tests.
    setPdhFault(op.operation, PDH_OK);
  }

  EXPECT_EQ(PDH_OK, pdhRemoveCounter(counter));
  // The handle's value is still in the variable after the removal; using it again must give a
  // status.
  EXPECT_EQ(PDH_INVALID_HANDLE, pdhRemoveCounter(counter));
  EXPECT_EQ(PDH_INVALID_HANDLE, pdhGetRawCounterValue(counter, &sample));
  EXPECT_EQ(PDH_OK, pdhCloseQuery(query));
  EXPECT_EQ(PDH_INVALID_HANDLE, pdhCloseQuery(query));
  EXPECT_EQ(PDH_INVALID_HANDLE, pdhCollectQueryData(query));
}

TEST(PerfCountersTest, EveryStatusHasAMessage) {
  for (PDH_STATUS status :
       {PDH_CSTATUS_VALID_DATA, PDH_CSTATUS_NEW_DATA, PDH_CSTATUS_NO_MACHINE, PDH_CSTATUS_NO_INSTANCE,
        PDH_NO_DATA, PDH_CSTATUS_NO_OBJECT, PDH_CSTATUS_NO_COUNTER, PDH_CSTATUS_INVALID_DATA,
        PDH_INVALID_HANDLE, PDH_INVALID_ARGUMENT, PDH_CSTATUS_BAD_COUNTERNAME,
        PDH_INSUFFICIENT_BUFFER}) {
    // This phrase is taken as the sign that no message was found for the status.
    EXPECT_EQ(std::string::npos, getModuleErrorText(status, "PDH.DLL").find("Unable to find"))
        << std::hex << status;
  }
}

TEST(SystemStatTest, ParsesProcessorLinesByPositionAndTheRunQueue) {
  SystemStat stat;
  ASSERT_TRUE(
      parseSystemStat("cpu  10 1 2 30 4 5 6 7 99 99\n"
                      "cpu0 10 1 2 30 4 5 6 7 99 99\n"
                      "cpu3 1 0 0 2\n"  // an older kernel's four fields; cpu1, 2 offline
                      "intr 1 2 3\nprocs_running 12\n",
                      &stat));
  // The first eight fields make the total: 10 + 1 + 2 + 30 + 4 + 5 + 6 + 7 = 65. Busy is that less
  // idle and I/O wait, 65 - 30 - 4 = 31. Adding the last two fields, both 99, would count guest
  // time twice.
  EXPECT_EQ(65u, stat.all.total);  // guest time is part of user time already
  EXPECT_EQ(31u, stat.all.busy);
  ASSERT_EQ(2u, stat.processors.size());
  // Position 1 is cpu3, since processors are numbered by the order of their lines and not by the
  // number in the name. Its four fields give 1 + 0 + 0 + 2 = 3.
  EXPECT_EQ(3u, stat.processors[1].total);
  EXPECT_EQ(1u, stat.processors[1].busy);
  EXPECT_EQ(12, stat.procsRunning);
  // Without the line for all processors the text is refused.
  EXPECT_FALSE(parseSystemStat("intr 1\n", &stat));
}

TEST(PerfCountersRealTest, ProcessorTimeAndUpTimeOfThisHost) {
  Query query;
  PDH_HCOUNTER total = query.add("\\Processor(_Total)\\% Processor Time");
  PDH_HCOUNTER uptime = query.add("\\System\\System Up Time");
  ASSERT_EQ(PDH_OK, query.collect());
  PDH_RAW_COUNTER before = raw(total);
  // Long enough for the tick counts to move between the samples: at 100 ticks a second, about 20
  // for each processor.
  counterSleepMillis(200);
  ASSERT_EQ(PDH_OK, query.collect());
  std::pair<PDH_STATUS, double> busy = value(total, raw(total), &before);
  ASSERT_EQ(PDH_OK, busy.first);
  EXPECT_GE(busy.second, 0.0);
  EXPECT_LE(busy.second, 100.0);

  double seconds = value(uptime, raw(uptime), nullptr).second;
  double procUptime = 0;
  std::ifstream("/proc/uptime") >> procUptime;
  EXPECT_NEAR(procUptime, seconds, 1.0);
  EXPECT_EQ(processorCount(), sysconf(_SC_NPROCESSORS_ONLN));
}

// A copy of the shell under a name of its own, spinning until it is killed.
class SpinningProcess {
 public:
  // A process is found by the file it runs, so the shell is copied under a name that includes this
  // test's process id, which keeps other shells and parallel test runs from matching.
  explicit SpinningProcess(const TempDir& dir) : name_("qv_spin_" + std::to_string(getpid())) {
    const std::string program = dir.file(name_);
    std::filesystem::copy_file("/bin/sh", program);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), name_.c_str(), "-c", "while :; do :; done", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test program.
      _exit(127);
    }
  }
  ~SpinningProcess() {
    // The shell's loop has no end of its own; the wait then collects the child so that no zombie
    // stays behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  pid_t pid_;
};

TEST(PerfCountersRealTest, ProcessTimeOfARunningProgram) {
  // Declared before the process, so destroyed only after the process was killed.
  TempDir dir;
  SpinningProcess spinning(dir);
  Query query;
  PDH_HCOUNTER counter = query.add("\\Process(" + spinning.name() + ")\\% Processor Time");
  PDH_RAW_COUNTER before;
  // Between fork and execl the child still runs the test's own program, so the counter finds no
  // instance at first. The tries end after about 10 seconds.
  for (int tries = 0; tries < 1000; ++tries) {  // until the child runs its program
    ASSERT_EQ(PDH_OK, query.collect());
    before = raw(counter);
    if (before.CStatus == PDH_CSTATUS_VALID_DATA) break;
    counterSleepMillis(10);
  }
  EXPECT_EQ(spinning.pid(), before.InstanceId);
  counterSleepMillis(500);
  ASSERT_EQ(PDH_OK, query.collect());
  std::pair<PDH_STATUS, double> busy = value(counter, raw(counter), &before);
  EXPECT_EQ(PDH_OK, busy.first);
  // Only a lower bound is checked, as the share the process gets depends on the load of the host.
  EXPECT_GT(busy.second, 0.0);
}

}  // namespace
}  // namespace quorvanta
