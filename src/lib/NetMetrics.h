#ifndef QUORVANTA_LIB_NETMETRICS_H_
#define QUORVANTA_LIB_NETMETRICS_H_

#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// Base of the network groups; on its own it answers every request with 0.
class NetMetrics : public MetricItem {
 public:
  ResultInfo* execute(const MetricCommand& command) override;

 protected:
  explicit NetMetrics(const std::string& name) : MetricItem(name) {}
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_NETMETRICS_H_
