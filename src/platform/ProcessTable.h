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

// A process's processor time in clock ticks (user + system), and when it
// started (ticks after boot), which tells a reused process id apart.
struct ProcessCpuTimes {
  uint64_t ticks = 0;
  uint64_t startTime = 0;
};

// From <procfs>/<pid>/stat (buffer is the caller's scratch space), or from
// the text of that file.
bool readProcessCpuTimes(long pid, ProcessCpuTimes* times, std::string* buffer);
bool parseProcessCpuTimes(const std::string& text, ProcessCpuTimes* times);

// Clock ticks per second of the times above.
long clockTicksPerSecond();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSTABLE_H_
