/*
 * Returns a newly allocated ResultInfo with a 64-bit zero, ignoring the command.
 */
#include "lib/VfsMetrics.h"

namespace quorvanta {

ResultInfo* VfsMetrics::execute(const MetricCommand&) { return new ResultInfo(int64_t{0}); }

}  // namespace quorvanta
