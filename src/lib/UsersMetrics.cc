/*
 * Rejects each command with the same UnsupportedException; "num" merely reaches its throw through
 * num(), so no ResultInfo is created.
 */
#include "lib/UsersMetrics.h"

#include "lib/Exception.h"

namespace quorvanta {

ResultInfo* UsersMetrics::execute(const MetricCommand& command) {
  if (command.function_ == "num") return num(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* UsersMetrics::num(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
