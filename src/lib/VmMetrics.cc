/*
 * Ignores the command and allocates a new 64-bit zero ResultInfo per call.
 */
#include "lib/VmMetrics.h"

namespace quorvanta {

ResultInfo* VmMetrics::execute(const MetricCommand&) { return new ResultInfo(int64_t{0}); }

}  // namespace quorvanta
