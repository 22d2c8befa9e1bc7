/*
 * Answers performance counters, either read directly by path through PerfMonitor or taken from the
 * statistics manager under the metric's own name. Both classes turn a failure of the read into a
 * log entry and a marker string, so the requester gets an answer instead of an exception.
 */
#include "lib/win32/metrics/PerfMetrics.h"

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"
#include "lib/win32/PerfMonitor.h"

namespace quorvanta {

ResultInfo* PerfCounterMetrics::execute(const MetricCommand& command) {
  // Checked outside the try block, so a missing path does reach the caller as an exception.
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Missing argument", 0);
  }
  const std::string& path = command.args_[0];
  try {
    return new ResultInfo(PerfMonitor::getInstance()->getCounterValue(path));
  } catch (const UnsupportedException& e) {
    QV_LOG_ERROR("Metric '" << command.metric_ << "' " << path
                            << " is unsupported. Reason: " << e.getMessage());
    return new ResultInfo("QVR_NOTSUPPORTED");
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed to process metric '" << command.metric_ << "'. Reason:"
                                              << e.getMessage());
    return new ResultInfo("QVR_ERROR");
  }
}

ResultInfo* UserPerfCounterMetrics::execute(const MetricCommand& command) {
  try {
    // The arguments are not used; getName() alone selects the counter.
    return new ResultInfo(stats_->getPerfCounterValue(getName()));
  } catch (const UnsupportedException& e) {
    QV_LOG_ERROR("Metric '" << command.metric_ << "' is unsupported. Reason: " << e);
    return new ResultInfo("QVR_NOTSUPPORTED");
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed to process metric '" << command.metric_ << "'. Reason:" << e);
    return new ResultInfo("QVR_ERROR");
  }
}

}  // namespace quorvanta
