/*
 * Answers every request by throwing: both named functions and the fallback in execute() end in one
 * helper, so no path creates a ResultInfo.
 */
#include "lib/win32/metrics/KernelMetrics.h"

#include "lib/Exception.h"

namespace quorvanta {

namespace {

// The noreturn mark lets the callers end without a return value.
[[noreturn]] void unsupported() {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace

ResultInfo* KernelMetrics::execute(const MetricCommand& command) {
  if (command.function_ == "maxfiles") return maxfiles(command);
  if (command.function_ == "maxproc") return maxproc(command);
  unsupported();
}

ResultInfo* KernelMetrics::maxfiles(const MetricCommand&) { unsupported(); }

ResultInfo* KernelMetrics::maxproc(const MetricCommand&) { unsupported(); }

}  // namespace quorvanta
