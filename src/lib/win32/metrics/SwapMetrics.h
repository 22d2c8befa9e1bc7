#ifndef QUORVANTA_LIB_WIN32_METRICS_SWAPMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_SWAPMETRICS_H_

#include "lib/SystemMetrics.h"

namespace quorvanta {

// The group "host_swap": the swap space ("page file") as a whole, read at
// each request. Safe on several threads at once.
class SwapMetrics : public SystemMetrics {
 public:
  SwapMetrics() : SystemMetrics("host_swap") {}

  ResultInfo* execute(const MetricCommand& command) override;

  // Argument 0 (the device) is not consulted; argument 1, the mode: "free"
  // (default) or "total" bytes, 0 when no swap is configured. Another mode
  // throws ProcessingException "Mode is not supported." (answers 0 without
  // GlobalMemoryStatusEx).
  ResultInfo* size(const MetricCommand& command);
  // Both throw UnsupportedException "Command unsupported.".
  ResultInfo* in(const MetricCommand& command);
  ResultInfo* out(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_SWAPMETRICS_H_
