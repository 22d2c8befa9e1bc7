#ifndef QUORVANTA_LIB_WEBMETRICS_H_
#define QUORVANTA_LIB_WEBMETRICS_H_

#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// Base of the web-page groups; on its own it answers every request with 0.
class WebMetrics : public MetricItem {
 public:
  ResultInfo* execute(const MetricCommand& command) override;

 protected:
  explicit WebMetrics(const std::string& name) : MetricItem(name) {}
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WEBMETRICS_H_
