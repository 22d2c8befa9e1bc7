/*
 * Routes the function name to the process count in ProcInfoMetrics, which does its own locking, or
 * to mem, which throws the same UnsupportedException that an unknown name gets; no state is kept
 * between calls.
 */
#include "lib/win32/metrics/ProcMetrics.h"

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/win32/metrics/ProcInfoMetrics.h"

namespace quorvanta {

ResultInfo* ProcMetrics::execute(const MetricCommand& command) {
  QV_LOG_DEBUG("Begin ProcInfoMetrics::execute");
  if (command.function_ == "num") return ProcInfoMetrics::num(command);
  if (command.function_ == "mem") return mem(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* ProcMetrics::mem(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
