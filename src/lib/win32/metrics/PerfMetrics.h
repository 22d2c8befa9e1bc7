#ifndef QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// "perf_counter": the current value of the counter whose path is argument 0,
// for any function name. Answers its own failures: "QVR_NOTSUPPORTED" for a
// path that cannot be read as a counter, "QVR_ERROR" for any other failure
// of the counter monitor; only a missing path raises (InvalidArgException).
class PerfCounterMetrics : public MetricItem {
 public:
  PerfCounterMetrics() : MetricItem("perf_counter") {}
  ResultInfo* execute(const MetricCommand& command) override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_
