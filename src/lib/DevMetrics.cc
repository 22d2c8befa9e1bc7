/*
 * Routes "read" and "write", compared exactly, to their own methods and rejects other function
 * names by throwing UnsupportedException.
 */
#include "lib/DevMetrics.h"

#include "lib/Exception.h"

namespace quorvanta {

ResultInfo* DevMetrics::execute(const MetricCommand& command) {
  const std::string& function = command.function_;
  if (function == "read") return read(command);
  if (function == "write") return write(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

}  // namespace quorvanta
