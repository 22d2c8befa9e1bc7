#ifndef QUORVANTA_LIB_METRICDELEGATE_H_
#define QUORVANTA_LIB_METRICDELEGATE_H_

#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"

namespace quorvanta {

// Where the group "delegate" hands whole requests: the program that hosts the
// metric engine implements it and passes it to CmdProcessor::loadMetrics.
// execute is called on request threads, possibly several at once.
class MetricDelegate {
 public:
  virtual ~MetricDelegate() {}

  // A new result owned by the caller, or a member of the Exception family.
  virtual ResultInfo* execute(const MetricCommand& command) = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_METRICDELEGATE_H_
