#ifndef QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_
#define QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_

#include <cstdint>

namespace quorvanta {
namespace platform {

// A process as the process functions take it: its process id.
typedef int ProcessHandle;

// A process's I/O totals since it started.
struct IO_COUNTERS {
  uint64_t ReadOperationCount;
  uint64_t WriteOperationCount;
  uint64_t OtherOperationCount;
  uint64_t ReadTransferCount;
  uint64_t WriteTransferCount;
  uint64_t OtherTransferCount;
};

// Fills the counters from <procfs>/<pid>/io: read and write calls (syscr, syscw)
// and bytes (rchar, wchar); Linux counts no other I/O, so those stay 0.
// False, with errno set, when the process or its counters cannot be read.
bool getProcessIoCounters(ProcessHandle process, IO_COUNTERS* counters);

// A process's memory in bytes.
struct PROCESS_MEMORY_COUNTERS {
  uint64_t PeakWorkingSetSize;  // peak resident set (VmHWM)
  uint64_t WorkingSetSize;      // resident set (VmRSS)
};

// Fills the counters from <procfs>/<pid>/status. False, with errno set, when
// the process or its memory lines cannot be read (a kernel thread has none).
bool getProcessMemoryInfo(ProcessHandle process, PROCESS_MEMORY_COUNTERS* counters);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_
