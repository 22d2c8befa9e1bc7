/*
 * Reads the memory state anew for each request and answers it in bytes or percent. size() picks
 * the mode: "cached" goes to systemCacheBytes(), the others work on the total and available pair
 * from physicalMemory(). A failed system call ends in one common exception.
 */
#include "lib/win32/metrics/MemoryMetrics.h"

#include <cstdint>

#include "lib/Exception.h"
#include "lib/win32/WinApp.h"

namespace quorvanta {

namespace {

struct Physical {
  uint64_t total;
  uint64_t available;
};

[[noreturn]] void failToRead() {
  throw ProcessingException(__FILE__, __LINE__, "Failed to read memory status.", 0);
}

Physical physicalMemory() {
  // The older call serves only where the extended one was not found.
  if (WinApp::globalMemoryStatusExFn != nullptr) {
    platform::MEMORYSTATUSEX status;
    // Windows requires the structure size to be set before the call, which fails otherwise.
    status.dwLength = sizeof status;
    if (!WinApp::globalMemoryStatusExFn(&status)) failToRead();
    return {status.ullTotalPhys, status.ullAvailPhys};
  }
  platform::MEMORYSTATUS status;
  if (!platform::globalMemoryStatus(&status)) failToRead();
  return {status.dwTotalPhys, status.dwAvailPhys};
}

int64_t systemCacheBytes() {
  // An absent function gives 0, while a failing call throws.
  if (WinApp::getPerformanceInfoFn == nullptr) return 0;
  platform::PERFORMANCE_INFORMATION info;
  if (!WinApp::getPerformanceInfoFn(&info, sizeof info)) failToRead();
  // The cache size is counted in pages: 1000 pages of 4096 bytes give 4096000.
  return static_cast<int64_t>(info.SystemCache * info.PageSize);
}

// Available memory in percent of the total, the product truncated first.
double percentFree(const Physical& memory) {
  if (memory.total == 0) {
    throw ProcessingException(__FILE__, __LINE__, "Total memory size is 0.", 0);
  }
  // With 2000 of 8000 bytes available this is 200000 / 8000 = 25, and "pused" answers 75.
  double scaled = static_cast<double>(static_cast<uint64_t>(memory.available * 100.0));
  return scaled / static_cast<double>(memory.total);
}

}  // namespace

ResultInfo* MemoryMetrics::execute(const MetricCommand& command) {
  if (command.function_ == "size") return size(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* MemoryMetrics::size(const MetricCommand& command) {
  if (command.args_.size() > 1) {
    throw InvalidArgException(__FILE__, __LINE__, "Too many arguments.", 0);
  }
  std::string mode = "total";
  if (!command.args_.empty() && !command.args_[0].empty()) mode = command.args_[0];
  // Answered first, so this mode does not depend on the physical memory query.
  if (mode == "cached") return new ResultInfo(systemCacheBytes());

  const Physical memory = physicalMemory();
  if (mode == "total") return new ResultInfo(static_cast<int64_t>(memory.total));
  if (mode == "free") return new ResultInfo(static_cast<int64_t>(memory.available));
  if (mode == "pfree") return new ResultInfo(percentFree(memory));
  if (mode == "used") return new ResultInfo(static_cast<int64_t>(memory.total - memory.available));
  if (mode == "pused") return new ResultInfo(100.0 - percentFree(memory));
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
