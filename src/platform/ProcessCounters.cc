#include "platform/ProcessCounters.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

const uint64_t kKiB = 1024;
const uint64_t kHundredNanosPerSecond = 10000000;

// The fields of <pid>/stat after the command name, the state first (field 3).
bool readStatFields(ProcessHandle process, std::vector<std::string>* fields) {
  std::string content;
  if (!readProcFile(std::to_string(process) + "/stat", &content)) return false;
  std::string::size_type paren = content.rfind(')');
  if (paren == std::string::npos) {
    errno = EINVAL;
    return false;
  }
  std::istringstream in(content.substr(paren + 1));
  std::string field;
  while (in >> field) fields->push_back(field);
  if (fields->size() < 13) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Field n of stat (n counted from 1, as proc(5) does) as a number.
uint64_t statField(const std::vector<std::string>& fields, size_t n) {
  return strtoull(fields[n - 3].c_str(), nullptr, 10);
}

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
  std::vector<std::string> fields;
  if (readStatFields(process, &fields)) {
    counters->PageFaultCount = static_cast<uint32_t>(statField(fields, 10) + statField(fields, 12));
  }
  counters->PeakWorkingSetSize = kib["VmHWM"] * kKiB;
  counters->WorkingSetSize = kib["VmRSS"] * kKiB;
  counters->PagefileUsage = kib["VmSize"] * kKiB;
  counters->PeakPagefileUsage = kib["VmPeak"] * kKiB;
  return true;
}

bool getProcessTimes(ProcessHandle process, uint64_t* kernelTime, uint64_t* userTime) {
  std::vector<std::string> fields;
  if (!readStatFields(process, &fields)) return false;
  const uint64_t ticksPerSecond = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  *userTime = statField(fields, 14) * kHundredNanosPerSecond / ticksPerSecond;
  *kernelTime = statField(fields, 15) * kHundredNanosPerSecond / ticksPerSecond;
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
