#ifndef QUORVANTA_PLATFORM_SYSTEMSTAT_H_
#define QUORVANTA_PLATFORM_SYSTEMSTAT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Processor time in clock ticks since boot: busy is everything but idle and
// I/O wait; total includes both (guest time is already part of user time).
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// What the counters need of <procfs>/stat, the whole system's statistics (a
// process's own <procfs>/<pid>/stat is ProcessStat, in ProcessTable.h).
struct SystemStat {
  CpuTicks all;                      // the "cpu" line: every processor together
  std::vector<CpuTicks> processors;  // the "cpuN" lines in file order (online processors)
  int64_t procsRunning = 0;          // runnable threads, the reader included
};

// Parses the text of <procfs>/stat; false when it has no "cpu" line.
bool parseSystemStat(const std::string& text, SystemStat* stat);

// Reads and parses <procfs>/stat; buffer is scratch space that the caller
// may keep between calls, so that a reading allocates nothing.
bool readSystemStat(SystemStat* stat, std::string* buffer);

// The number of processors as the system information reports it: the
// "cpuN" lines of <procfs>/stat, or the online processors when that cannot
// be read.
int processorCount();

// Milliseconds since boot from the text of <procfs>/uptime (first field,
// "S.ff"), and from the file itself.
bool parseUptimeMillis(const std::string& text, int64_t* millis);
bool readUptimeMillis(int64_t* millis, std::string* buffer);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SYSTEMSTAT_H_
