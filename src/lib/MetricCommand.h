#ifndef QUORVANTA_LIB_METRICCOMMAND_H_
#define QUORVANTA_LIB_METRICCOMMAND_H_

#include <string>
#include <vector>

namespace quorvanta {

// One parsed metric request: the group's registration name, the function
// inside it (empty when the request named none) and the arguments in order.
class MetricCommand {
 public:
  std::string metric_;
  std::string function_;
  std::vector<std::string> args_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_METRICCOMMAND_H_
