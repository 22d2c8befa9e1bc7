#ifndef QUORVANTA_LIB_WIN32_METRICS_PROCMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_PROCMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "proc": "num" counts the processes matching a name and a user
// (ProcInfoMetrics::num); "mem", "cpu" and every other function raise
// UnsupportedException "Command unsupported.".
class ProcMetrics : public MetricItem {
 public:
  ProcMetrics() : MetricItem("proc") {}

  ResultInfo* execute(const MetricCommand& command) override;
  ResultInfo* mem(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_PROCMETRICS_H_
