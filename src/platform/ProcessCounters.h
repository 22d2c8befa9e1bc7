#ifndef QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_
#define QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_

#include <cstddef>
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

// A process's memory use in bytes. cb must be set to the record's size (72).
struct PROCESS_MEMORY_COUNTERS {
  uint32_t cb;
  uint32_t PageFaultCount;  // minor and major faults
  size_t PeakWorkingSetSize;
  size_t WorkingSetSize;  // resident set
  size_t QuotaPeakPagedPoolUsage;
  size_t QuotaPagedPoolUsage;
  size_t QuotaPeakNonPagedPoolUsage;
  size_t QuotaNonPagedPoolUsage;
  size_t PagefileUsage;  // virtual size (VmSize), what ps reports as VSZ
  size_t PeakPagefileUsage;
};
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72, "PROCESS_MEMORY_COUNTERS is 72 bytes");

// Fills the counters from <procfs>/<pid>/status and stat (page faults 0 when
// stat cannot be read); the pool fields stay 0. False, with errno set, when
// cb is not 72 or the process's memory cannot be read (a kernel thread, a
// zombie or an ended process has none).
bool getProcessMemoryInfo(ProcessHandle process, PROCESS_MEMORY_COUNTERS* counters, uint32_t cb);

// The processor time that the process has spent in the kernel and in user
// mode, in units of 100 nanoseconds, from <procfs>/<pid>/stat. False, with
// errno set, when it cannot be read.
bool getProcessTimes(ProcessHandle process, uint64_t* kernelTime, uint64_t* userTime);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSCOUNTERS_H_
