#ifndef QUORVANTA_TESTS_COUNTERFIXTURE_H_
#define QUORVANTA_TESTS_COUNTERFIXTURE_H_

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Clocks.h"
#include "platform/PerfCounters.h"
#include "platform/ProcFs.h"

namespace quorvanta {

// Processor ticks of one "cpu" line of the fixture.
struct Ticks {
  uint64_t busy;
  uint64_t idle;
  uint64_t iowait = 0;
};

// A procfs fixture for the performance counters, with their clock and sleep
// under the test's control: sleeping advances the clock and then calls
// onSleep (to let the sources move on). Restores everything at the end.
class CounterFixture {
 public:
  CounterFixture() {
    platform::setProcRoot(dir_.path());
    platform::clearPdhFaults();
    platform::setMonotonicClockForTesting([this] { return std::llround(now * 1000.0); });
    platform::setCounterSleep([this](uint32_t millis) {
      now += millis;
      slept += millis;
      if (onSleep) onSleep();
    });
    writeStat({{0, 0}}, 1);
    writeUptime("0.00");
  }
  ~CounterFixture() {
    platform::setProcRoot("");
    platform::clearPdhFaults();
    platform::setMonotonicClockForTesting(nullptr);
    platform::setCounterSleep(nullptr);
  }
  CounterFixture(const CounterFixture&) = delete;
  CounterFixture& operator=(const CounterFixture&) = delete;

  // <root>/stat with one line per processor; the total line sums them
  // unless given.
  void writeStat(const std::vector<Ticks>& cpus, int procsRunning = 1,
                 const Ticks* givenTotal = nullptr) {
    Ticks total = {0, 0, 0};
    std::ostringstream lines;
    for (size_t i = 0; i < cpus.size(); ++i) {
      total.busy += cpus[i].busy;
      total.idle += cpus[i].idle;
      total.iowait += cpus[i].iowait;
      lines << "cpu" << i << ' ' << line(cpus[i]) << '\n';
    }
    if (givenTotal != nullptr) total = *givenTotal;
    dir_.write("stat", "cpu  " + line(total) + "\n" + lines.str() +
                           "intr 12 0 0\nctxt 99\nbtime 1700000000\nprocesses 42\n"
                           "procs_running " + std::to_string(procsRunning) +
                           "\nprocs_blocked 0\n");
  }

  // n processors that each have spent busy of every 100 ticks busy, steps times.
  void writeLoad(int processors, int busyPercent, uint64_t steps, int procsRunning = 1) {
    std::vector<Ticks> cpus(processors, Ticks{busyPercent * steps, (100 - busyPercent) * steps});
    writeStat(cpus, procsRunning);
  }

  void writeUptime(const std::string& seconds) { dir_.write("uptime", seconds + " 1.00\n"); }

  // A process: its program link (none when empty), command line and times.
  void writeProcess(long pid, const std::string& program, const std::string& commandLine,
                    uint64_t utime, uint64_t stime, uint64_t start = 1000) {
    const std::string base = std::to_string(pid);
    std::filesystem::create_directories(dir_.file(base));
    std::filesystem::remove(dir_.file(base + "/exe"));
    if (!program.empty()) std::filesystem::create_symlink(program, dir_.file(base + "/exe"));
    dir_.write(base + "/cmdline", commandLine);
    std::ostringstream stat;
    stat << pid << " (some name) S 1 1 1 0 -1 4194560 1 0 0 0 " << utime << ' ' << stime
         << " 0 0 20 0 1 0 " << start << " 1000 100 18446744073709551615\n";
    dir_.write(base + "/stat", stat.str());
  }

  // As in procfs, a file of an ended process can no longer be read, also
  // through a descriptor opened before: its content goes first.
  void removeProcess(long pid) {
    dir_.write(std::to_string(pid) + "/stat", "");
    std::filesystem::remove_all(dir_.file(std::to_string(pid)));
  }

  const TempDir& dir() const { return dir_; }

  double now = 0.0;  // milliseconds on the monotonic clock
  uint32_t slept = 0;
  std::function<void()> onSleep;

 private:
  static std::string line(const Ticks& t) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    std::ostringstream text;
    text << t.busy << " 0 0 " << t.idle << ' ' << t.iowait << " 0 0 0 0 0";
    return text.str();
  }

  TempDir dir_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_COUNTERFIXTURE_H_
