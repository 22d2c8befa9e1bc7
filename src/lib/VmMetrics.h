#ifndef QUORVANTA_LIB_VMMETRICS_H_
#define QUORVANTA_LIB_VMMETRICS_H_

#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// Base of the memory groups; on its own it answers every request with 0.
class VmMetrics : public MetricItem {
 public:
  ResultInfo* execute(const MetricCommand& command) override;

 protected:
  explicit VmMetrics(const std::string& name) : MetricItem(name) {}
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_VMMETRICS_H_
