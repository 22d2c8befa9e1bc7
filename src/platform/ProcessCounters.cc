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

}  // namespace platform
}  // namespace quorvanta
