#include "lib/LogMetricFactory.h"

namespace quorvanta {

std::unique_ptr<MetricItem> createLogMetricGroup(const std::string& metric) {
  // "filesystem_logreader": LogMetrics joins here.
  // "windows_eventvwr": EventlogMetrics joins here.
  (void)metric;
  return nullptr;
}

}  // namespace quorvanta
