#ifndef QUORVANTA_LIB_AGENTMETRICS_H_
#define QUORVANTA_LIB_AGENTMETRICS_H_

#include <cstdint>
#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "agent": the agent's answers about itself (versions, its memory,
// processor and thread settings, its TCP sessions, start and system time,
// the request statistics, configuration values, the capabilities document
// and the replay of a request file). Keeps no state, so any number of
// request threads may call it at once.
class AgentMetrics : public MetricItem {
 public:
  AgentMetrics() : MetricItem("agent") {}

  // Needs the process-wide data retriever (ProcessingException
  // "Defect:DataRetriever is not initialized." without one); then runs the
  // worker named by the function. A function it does not name is a request
  // statistic, named by argument 0.
  ResultInfo* execute(const MetricCommand& command) override;

  // StartAgents, default 15.
  ResultInfo* getThreadCount();
  // The own resident set in bytes; 0 when it cannot be read.
  ResultInfo* getMemoryUtil();
  // Connections in the state named by argument 0 whose local port is
  // ListenPort or whose remote port is ServerPort. InvalidArgException
  // "Agruments missing." and "Unsupported attribute.", ProcessingException
  // "GetTcpTable Failed.".
  ResultInfo* getTcpSessions(const MetricCommand& command);
  // 1 when AgentImmediateMode is 0, else 0.
  ResultInfo* getStoreAndForward();
  // Seconds since the service host started; 0 in a process without one.
  ResultInfo* getUptime();
  // Seconds since 1970-01-01 UTC.
  ResultInfo* getSystemTime();

  // Replays the request file named by argument 0 against the agent's own
  // listener, one task per line (at most 8 running at once; further lines
  // wait for a free slot), recording into "<file>.result"; answers "OK" once
  // every line has been handed to a task, without waiting for the tasks.
  // Throws InvalidArgException "Argument missed." and ProcessingException
  // "Input file does not exist.".
  ResultInfo* runUnitTest(const MetricCommand& command);

  // The mean processor use of the agent's own counter.
  ResultInfo* getCpuUtil();
  // The capabilities document of the host.
  ResultInfo* getCapabilities();
  // The first value of the key named by argument 0, passwords masked.
  // InvalidArgException "Argument missing.", ProcessingException "Unable to
  // find configuration value for given key".
  ResultInfo* getConfigValue(const MetricCommand& command);
  // 0 for each of the nine statistics the agent does not keep; argument 0
  // names it. InvalidArgException "Argument missed.", UnsupportedException
  // "Metrics is not supported.".
  ResultInfo* getRequestStatistic(const MetricCommand& command);

  // The state number of a TCP state name ("established" 5, ...), -100 for
  // a name that is none.
  static int tcpStateFromName(const std::string& name);

 private:
  int64_t countTcpSessions(int state, int listenPort, int serverPort);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_AGENTMETRICS_H_
