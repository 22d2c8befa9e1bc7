/*
 * Each call allocates its own ResultInfo of 64-bit zero, whatever the command.
 */
#include "lib/WebMetrics.h"

namespace quorvanta {

ResultInfo* WebMetrics::execute(const MetricCommand&) { return new ResultInfo(int64_t{0}); }

}  // namespace quorvanta
