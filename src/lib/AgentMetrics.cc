#include "lib/AgentMetrics.h"

#include <cstdint>

#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/StatsManager.h"

namespace quorvanta {

ResultInfo* AgentMetrics::execute(const MetricCommand& command) {
  StatsManager::getInstance();
  DataRetriever::getInstance();
  const std::string& function = command.function_;
  if (function == "check") return new ResultInfo(static_cast<int64_t>(1));
  // The other functions join here in their order.
  throw UnsupportedException(__FILE__, __LINE__, "Metrics is not supported.", 0);
}

}  // namespace quorvanta
