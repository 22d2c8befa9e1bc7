#include "lib/AgentMetrics.h"

#include <cstdint>

#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/StatsManager.h"
#include "lib/RequestReplay.h"

namespace quorvanta {

ResultInfo* AgentMetrics::execute(const MetricCommand& command) {
  StatsManager::getInstance();
  DataRetriever::getInstance();
  const std::string& function = command.function_;
  if (function == "check") return new ResultInfo(static_cast<int64_t>(1));
  // The functions from "current_version" to "systemtime" join here in their order.
  if (function == "unit_test") return runUnitTest(command);
  // The functions from "cpu_util" on, and the request statistics, join here.
  throw UnsupportedException(__FILE__, __LINE__, "Metrics is not supported.", 0);
}

ResultInfo* AgentMetrics::runUnitTest(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Argument missed.", 0);
  }
  replayRequestFile(command.args_[0]);
  return new ResultInfo("OK");
}

}  // namespace quorvanta
