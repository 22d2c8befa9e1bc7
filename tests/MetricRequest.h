// Running one request on a metric group directly, for the tests of groups.
#ifndef QUORVANTA_TESTS_METRICREQUEST_H_
#define QUORVANTA_TESTS_METRICREQUEST_H_

#include <memory>
#include <string>
#include <vector>

#include "lib/Exception.h"
#include "lib/MetricItem.h"
#include "lib/Utils.h"

namespace quorvanta {
namespace testing {

inline MetricCommand metricCommand(const std::string& metric, const std::string& function,
                                   const std::vector<std::string>& args) {
  MetricCommand command;
  command.metric_ = metric;
  command.function_ = function;
  command.args_ = args;
  return command;
}

// The group's answer text; a member of the Exception family as
// "<type>: <message>", so that a table can expect either.
inline std::string answerOf(MetricItem& group, const std::string& function,
                            const std::vector<std::string>& args = {}) {
  try {
    std::unique_ptr<ResultInfo> result(
        group.execute(metricCommand(group.getName(), function, args)));
    return result->getValue();
  } catch (const Exception& e) {
    std::string type = demangledTypeName(typeid(e));
    return type.substr(type.rfind(':') + 1) + ": " + e.getMessage();
  }
}

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_METRICREQUEST_H_
