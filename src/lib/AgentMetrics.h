#ifndef QUORVANTA_LIB_AGENTMETRICS_H_
#define QUORVANTA_LIB_AGENTMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "agent": the agent's answers about itself. Keeps no state, so any
// number of request threads may call it at once.
class AgentMetrics : public MetricItem {
 public:
  AgentMetrics() : MetricItem("agent") {}

  // Needs the process-wide data retriever (ProcessingException
  // "Defect:DataRetriever is not initialized." without one); then runs the
  // worker named by the function.
  ResultInfo* execute(const MetricCommand& command) override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_AGENTMETRICS_H_
