/*
 * Answers each command with a newly made zero that the receiver frees.
 */
#include "lib/NetMetrics.h"

namespace quorvanta {

// The int64_t type picks the integer constructor; a plain 0 would be ambiguous.
ResultInfo* NetMetrics::execute(const MetricCommand&) { return new ResultInfo(int64_t{0}); }

}  // namespace quorvanta
