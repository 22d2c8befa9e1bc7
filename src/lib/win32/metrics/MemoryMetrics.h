#ifndef QUORVANTA_LIB_WIN32_METRICS_MEMORYMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_MEMORYMETRICS_H_

#include "lib/VmMetrics.h"

namespace quorvanta {

// The group "memory": physical memory, read at each request through the
// functions WinApp found (WinApp::init). Safe on several threads at once.
class MemoryMetrics : public VmMetrics {
 public:
  MemoryMetrics() : VmMetrics("memory") {}

  // "size" only; others: UnsupportedException "Command unsupported.".
  ResultInfo* execute(const MetricCommand& command) override;

  // Argument 0, the mode: "total" (default) bytes, "free" (available)
  // bytes, "pfree" and "pused" percent of the total (double), "used" bytes,
  // "cached" bytes of the system cache (0 without GetPerformanceInfo).
  // Throws InvalidArgException "Too many arguments." for two or more
  // arguments, UnsupportedException "Command unsupported." for another mode,
  // ProcessingException "Total memory size is 0." for a percentage of no
  // memory and "Failed to read memory status." when the system has none.
  ResultInfo* size(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_MEMORYMETRICS_H_
