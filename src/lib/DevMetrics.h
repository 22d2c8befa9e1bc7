#ifndef QUORVANTA_LIB_DEVMETRICS_H_
#define QUORVANTA_LIB_DEVMETRICS_H_

#include "lib/VfsMetrics.h"

namespace quorvanta {

// The group "filesystem_device": device reads and writes, which this
// platform does not count; every request throws UnsupportedException
// "Command unsupported.".
class DevMetrics : public VfsMetrics {
 public:
  DevMetrics() : VfsMetrics("filesystem_device") {}

  ResultInfo* execute(const MetricCommand& command) override;

  ResultInfo* read(const MetricCommand& command);
  ResultInfo* write(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_DEVMETRICS_H_
