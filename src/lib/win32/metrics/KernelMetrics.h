#ifndef QUORVANTA_LIB_WIN32_METRICS_KERNELMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_KERNELMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "kernel": "maxfiles", "maxproc" and every other function raise
// UnsupportedException "Command unsupported.".
class KernelMetrics : public MetricItem {
 public:
  KernelMetrics() : MetricItem("kernel") {}

  ResultInfo* execute(const MetricCommand& command) override;
  ResultInfo* maxfiles(const MetricCommand& command);
  ResultInfo* maxproc(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_KERNELMETRICS_H_
