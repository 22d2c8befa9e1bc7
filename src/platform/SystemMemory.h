#ifndef QUORVANTA_PLATFORM_SYSTEMMEMORY_H_
#define QUORVANTA_PLATFORM_SYSTEMMEMORY_H_

#include <cstddef>
#include <cstdint>

namespace quorvanta {
namespace platform {

// Physical memory and swap ("page file") in bytes. dwLength must be set to
// the record's size (64) by the caller.
struct MEMORYSTATUSEX {
  uint32_t dwLength;
  uint32_t dwMemoryLoad;  // percent of physical memory in use
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
  uint64_t ullTotalPageFile;
  uint64_t ullAvailPageFile;
  uint64_t ullTotalVirtual;  // not reported on Linux: 0
  uint64_t ullAvailVirtual;  // not reported on Linux: 0
  uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX is 64 bytes");

// The older form of the record, in SIZE_T fields as on 64-bit Windows.
struct MEMORYSTATUS {
  uint32_t dwLength;
  uint32_t dwMemoryLoad;
  size_t dwTotalPhys;
  size_t dwAvailPhys;
  size_t dwTotalPageFile;
  size_t dwAvailPageFile;
  size_t dwTotalVirtual;  // not reported on Linux: 0
  size_t dwAvailVirtual;  // not reported on Linux: 0
};

// System-wide memory figures in pages of PageSize bytes, and object counts.
struct PERFORMANCE_INFORMATION {
  uint32_t cb;
  size_t CommitTotal;
  size_t CommitLimit;
  size_t CommitPeak;  // Linux keeps no peak: the current commit
  size_t PhysicalTotal;
  size_t PhysicalAvailable;
  size_t SystemCache;     // page cache and buffers
  size_t KernelTotal;     // slab memory
  size_t KernelPaged;     // reclaimable slab
  size_t KernelNonpaged;  // unreclaimable slab
  size_t PageSize;
  uint32_t HandleCount;  // open file handles of the system
  uint32_t ProcessCount;
  uint32_t ThreadCount;
};
static_assert(sizeof(PERFORMANCE_INFORMATION) == 104, "PERFORMANCE_INFORMATION is 104 bytes");

// Fills the record from <procfs>/meminfo. False, with errno set, when dwLength
// is not 64 or meminfo cannot be read.
bool globalMemoryStatusEx(MEMORYSTATUSEX* status);

// Fills the older record from <procfs>/meminfo; false, with errno set, when
// meminfo cannot be read (the Windows function cannot fail: callers that
// mirror it treat a failure as a record of zeros).
bool globalMemoryStatus(MEMORYSTATUS* status);

// Fills the record from <procfs>/meminfo, sys/fs/file-nr, loadavg and the
// process directories. False, with errno set, when cb is smaller than the
// record or meminfo cannot be read.
bool getPerformanceInfo(PERFORMANCE_INFORMATION* info, uint32_t cb);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SYSTEMMEMORY_H_
