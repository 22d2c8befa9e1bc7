#ifndef QUORVANTA_LIB_VFSMETRICS_H_
#define QUORVANTA_LIB_VFSMETRICS_H_

#include <string>

#include "lib/MetricItem.h"

namespace quorvanta {

// Base of the file and file-system groups; on its own it answers every request with 0.
class VfsMetrics : public MetricItem {
 public:
  ResultInfo* execute(const MetricCommand& command) override;

 protected:
  explicit VfsMetrics(const std::string& name) : MetricItem(name) {}
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_VFSMETRICS_H_
