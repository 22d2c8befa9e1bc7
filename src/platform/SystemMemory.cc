/*
 * Turns the kernel's meminfo text into Windows-style memory records. The extended status call and
 * getPerformanceInfo both go through readMemInfo, which yields a map of byte figures keyed by
 * meminfo's own names; the older status call copies its figures from the extended one. A meminfo
 * that cannot be read fails the call, while a count that readCount cannot find becomes 0 and the
 * call still succeeds. Nothing is kept between calls.
 */
#include "platform/SystemMemory.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#include "platform/ProcFs.h"
#include "platform/ProcessTable.h"

namespace quorvanta {
namespace platform {

namespace {

// Looked up with operator[], which yields 0 for a name the kernel does not list, so an absent
// field reads as 0 instead of failing.
typedef std::map<std::string, uint64_t> Values;

const uint64_t kKiB = 1024;

// meminfo in bytes; MemAvailable falls back to MemFree on old kernels.
bool readMemInfo(Values* bytes) {
  Values kib;
  if (!readProcValues("meminfo", &kib)) return false;
  // Text without a total is not taken for meminfo; *bytes is still untouched at this point.
  if (kib.count("MemTotal") == 0) {
    errno = EINVAL;
    return false;
  }
  if (kib.count("MemAvailable") == 0) kib["MemAvailable"] = kib["MemFree"];
  for (const auto& entry : kib) (*bytes)[entry.first] = entry.second * kKiB;
  return true;
}

// The first number of a procfs file, or of what follows its first `after`
// character when one is given; 0 when there is none.
uint32_t readCount(const std::string& relativePath, char after) {
  std::string content;
  if (!readProcFile(relativePath, &content)) return 0;
  if (after != '\0') {
    std::string::size_type at = content.find(after);
    if (at == std::string::npos) return 0;
    content = content.substr(at + 1);
  }
  // Extraction skips leading blanks and stops at the first non-digit, so "345 6789" gives 345.
  std::istringstream in(content);
  uint32_t count = 0;
  in >> count;
  return count;
}

}  // namespace

bool globalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    errno = EINVAL;
    return false;
  }
  Values bytes;
  if (!readMemInfo(&bytes)) return false;
  const uint64_t total = bytes["MemTotal"];
  const uint64_t available = bytes["MemAvailable"];
  *status = MEMORYSTATUSEX();
  status->dwLength = sizeof(MEMORYSTATUSEX);
  // The tests keep the division from a zero total and the unsigned subtraction from wrapping. With
  // 8 GiB in total and 2 GiB available the load is 6 * 100 / 8 = 75.
  status->dwMemoryLoad = (total == 0 || available >= total)
                             ? 0
                             : static_cast<uint32_t>((total - available) * 100 / total);
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = bytes["SwapTotal"];
  status->ullAvailPageFile = bytes["SwapFree"];
  return true;
}

bool globalMemoryStatus(MEMORYSTATUS* status) {
  MEMORYSTATUSEX extended;
  extended.dwLength = sizeof extended;
  *status = MEMORYSTATUS();
  // Cleared and sized before the read, so a failure leaves zeros; the extended call leaves its
  // record as it was.
  status->dwLength = sizeof(MEMORYSTATUS);
  if (!globalMemoryStatusEx(&extended)) return false;
  status->dwMemoryLoad = extended.dwMemoryLoad;
  status->dwTotalPhys = extended.ullTotalPhys;
  status->dwAvailPhys = extended.ullAvailPhys;
  status->dwTotalPageFile = extended.ullTotalPageFile;
  status->dwAvailPageFile = extended.ullAvailPageFile;
  return true;
}

bool getPerformanceInfo(PERFORMANCE_INFORMATION* info, uint32_t cb) {
  if (info == nullptr || cb < sizeof(PERFORMANCE_INFORMATION)) {
    errno = EINVAL;
    return false;
  }
  Values bytes;
  if (!readMemInfo(&bytes)) return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds down to whole pages: 10000 bytes with pages of 4096 give 2.
  auto pages = [&](const char* name) { return static_cast<size_t>(bytes[name] / page); };
  *info = PERFORMANCE_INFORMATION();
  info->cb = sizeof(PERFORMANCE_INFORMATION);
  info->CommitTotal = pages("Committed_AS");
  info->CommitLimit = pages("CommitLimit");
  info->CommitPeak = info->CommitTotal;
  info->PhysicalTotal = pages("MemTotal");
  info->PhysicalAvailable = pages("MemAvailable");
  // Added as bytes before dividing, so only the sum is rounded down.
  info->SystemCache = static_cast<size_t>((bytes["Cached"] + bytes["Buffers"]) / page);
  info->KernelPaged = pages("SReclaimable");
  info->KernelNonpaged = pages("SUnreclaim");
  info->KernelTotal = info->KernelPaged + info->KernelNonpaged;
  info->PageSize = page;
  info->HandleCount = readCount("sys/fs/file-nr", '\0');
  info->ProcessCount = static_cast<uint32_t>(processIds().size());
  info->ThreadCount = readCount("loadavg", '/');  // "0.00 0.01 0.05 1/345 6789"
  return true;
}

}  // namespace platform
}  // namespace quorvanta
