#ifndef QUORVANTA_PLATFORM_PROCESSTABLE_H_
#define QUORVANTA_PLATFORM_PROCESSTABLE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Every process id in <procfs>, ascending.
std::vector<long> processIds();

// The name of the program a process runs: the base name of <procfs>/<pid>/exe,
// the file the kernel resolved links to (without the " (deleted)" mark of a
// replaced file). False when that link cannot be read: a kernel thread, a
// process that is gone, or one this process may not inspect; such a process
// is never named another way, so a name does not depend on our privileges.
bool processProgramName(long pid, std::string* name);

// The lowest process id whose program name equals name exactly.
bool findProcessByProgramName(const std::string& name, long* pid);

// The fields of <procfs>/<pid>/stat that this system uses, numbered as in
// proc(5).
struct ProcessStat {
  char state = 0;             // 3: 'R', 'S', ...; 'Z' or 'X' once it has ended
  long parent = 0;            // 4
  long group = 0;             // 5: the process group
  long session = 0;           // 6
  uint64_t minorFaults = 0;   // 10
  uint64_t majorFaults = 0;   // 12
  uint64_t userTicks = 0;     // 14
  uint64_t systemTicks = 0;   // 15
  uint64_t startTime = 0;     // 22: clock ticks after boot

  // Whether the process has ended and only its entry is left (a zombie).
  bool ended() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// From <procfs>/<pid>/stat (buffer is the caller's scratch space), or from
// the text of that file. False, with errno set, when the file cannot be read
// (no such process, or it ended while it was read: ESRCH) or does not parse.
bool readProcessStat(long pid, ProcessStat* stat, std::string* buffer);
bool parseProcessStat(const std::string& text, ProcessStat* stat);

// A process's processor time in clock ticks (user + system), and when it
// started (ticks after boot), which tells a reused process id apart.
struct ProcessCpuTimes {
  uint64_t ticks = 0;
  uint64_t startTime = 0;
};

// From <procfs>/<pid>/stat, or from the text of that file, as above.
bool readProcessCpuTimes(long pid, ProcessCpuTimes* times, std::string* buffer);
bool parseProcessCpuTimes(const std::string& text, ProcessCpuTimes* times);

// Clock ticks per second of the times above.
long clockTicksPerSecond();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSTABLE_H_
