#include "platform/ProcessCounters.h"

#include <cerrno>
#include <map>
#include <string>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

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

bool getProcessMemoryInfo(ProcessHandle process, PROCESS_MEMORY_COUNTERS* counters) {
  std::map<std::string, uint64_t> values;
  if (!readProcValues(std::to_string(process) + "/status", &values)) return false;
  if (values.count("VmRSS") == 0) {
    errno = EINVAL;
    return false;
  }
  const uint64_t kilobyte = 1024;
  counters->WorkingSetSize = values["VmRSS"] * kilobyte;
  counters->PeakWorkingSetSize = values["VmHWM"] * kilobyte;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
