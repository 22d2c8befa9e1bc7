#ifndef QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_

#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

class StatsManager;

// "perf_counter": the current value of the counter whose path is argument 0,
// for any function name. Answers its own failures: "QVR_NOTSUPPORTED" for a
// path that cannot be read as a counter, "QVR_ERROR" for any other failure
// of the counter monitor; only a missing path raises (InvalidArgException).
class PerfCounterMetrics : public MetricItem {
 public:
  PerfCounterMetrics() : MetricItem("perf_counter") {}
  ResultInfo* execute(const MetricCommand& command) override;
};

// A configured performance counter as a group of its own, registered under
// the counter's name: the current mean of that counter, for any function
// name. Answers "QVR_NOTSUPPORTED" while the counter cannot be read and
// "QVR_ERROR" for any other failure.
class UserPerfCounterMetrics : public MetricItem {
 public:
  // The means come from stats, which must outlive the group.
  UserPerfCounterMetrics(const std::string& name, const StatsManager* stats)
      : MetricItem(name), stats_(stats) {}
  ResultInfo* execute(const MetricCommand& command) override;

 private:
  const StatsManager* stats_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_PERFMETRICS_H_
