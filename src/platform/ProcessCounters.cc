/*
 * Fills Windows-style memory, time and I/O records from procfs. Memory and I/O figures are looked
 * up by name in parsed "status" and "io" files, while faults and processor ticks come from the
 * parsed stat entry. Each function converts to the record's units and leaves the caller's output
 * untouched when it returns false.
 */
#include "platform/ProcessCounters.h"

#include <cerrno>
#include <map>
#include <string>

#include "platform/ProcFs.h"
#include "platform/ProcessTable.h"

namespace quorvanta {
namespace platform {

namespace {

const uint64_t kKiB = 1024;
const uint64_t kHundredNanosPerSecond = 10000000;

}  // namespace

bool getProcessMemoryInfo(ProcessHandle process, PROCESS_MEMORY_COUNTERS* counters, uint32_t cb) {
  if (counters == nullptr || cb != sizeof(PROCESS_MEMORY_COUNTERS)) {
    errno = EINVAL;
    return false;
  }
  std::map<std::string, uint64_t> kib;
  if (!readProcValues(std::to_string(process) + "/status", &kib)) return false;
  if (kib.count("VmRSS") == 0) {  // a kernel thread or a zombie has no memory
    errno = ESRCH;
    return false;
  }
  *counters = PROCESS_MEMORY_COUNTERS();
  counters->cb = cb;
  ProcessStat stat;
  std::string buffer;
  // The stat file is a second read, so the process may end in between; the memory figures already
  // read are still returned.
  if (readProcessStat(process, &stat, &buffer)) {
    counters->PageFaultCount = static_cast<uint32_t>(stat.minorFaults + stat.majorFaults);
  }
  // A name absent from the map reads as 0 here; only VmRSS is required above. A value of 2048 KiB
  // becomes 2097152 bytes.
  counters->PeakWorkingSetSize = kib["VmHWM"] * kKiB;
  counters->WorkingSetSize = kib["VmRSS"] * kKiB;
  counters->PagefileUsage = kib["VmSize"] * kKiB;
  counters->PeakPagefileUsage = kib["VmPeak"] * kKiB;
  return true;
}

bool getProcessTimes(ProcessHandle process, uint64_t* kernelTime, uint64_t* userTime) {
  ProcessStat stat;
  std::string buffer;
  if (!readProcessStat(process, &stat, &buffer)) return false;
  // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 250 ticks
  // become 25000000 units, which is 2.5 seconds.
  const uint64_t ticksPerSecond = static_cast<uint64_t>(clockTicksPerSecond());
  *userTime = stat.userTicks * kHundredNanosPerSecond / ticksPerSecond;
  *kernelTime = stat.systemTicks * kHundredNanosPerSecond / ticksPerSecond;
  return true;
}

bool getProcessIoCounters(ProcessHandle process, IO_COUNTERS* counters) {
  std::map<std::string, uint64_t> values;
  if (!readProcValues(std::to_string(process) + "/io", &values)) return false;
  if (values.count("rchar") == 0 || values.count("syscr") == 0) {
    errno = EINVAL;
    return false;
  }
  *counters = IO_COUNTERS();
  counters->ReadOperationCount = values["syscr"];
  counters->WriteOperationCount = values["syscw"];
  counters->ReadTransferCount = values["rchar"];
  counters->WriteTransferCount = values["wchar"];
  return true;
}

}  // namespace platform
}  // namespace quorvanta
