/*
 * Matches the metric name exactly, case included, against the two names loadMetrics lists as log
 * metrics, and returns a fresh reader the caller owns.
 */
#include "lib/LogMetricFactory.h"

#include "lib/LogMetrics.h"
#include "lib/win32/metrics/EventlogMetrics.h"

namespace quorvanta {

std::unique_ptr<MetricItem> createLogMetricGroup(const std::string& metric) {
  if (metric == "filesystem_logreader") return std::unique_ptr<MetricItem>(new LogMetrics());
  if (metric == "windows_eventvwr") return std::unique_ptr<MetricItem>(new EventlogMetrics());
  return nullptr;
}

}  // namespace quorvanta
