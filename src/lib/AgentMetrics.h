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

  // Replays the request file named by argument 0 against the agent's own
  // listener, one task per line (at most 8 running at once; further lines
  // wait for a free slot), recording into "<file>.result"; answers "OK" once
  // every line has been handed to a task, without waiting for the tasks.
  // Throws InvalidArgException "Argument missed." and ProcessingException
  // "Input file does not exist.".
  ResultInfo* runUnitTest(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_AGENTMETRICS_H_
