#ifndef QUORVANTA_LIB_USERSMETRICS_H_
#define QUORVANTA_LIB_USERSMETRICS_H_

#include "lib/SystemMetrics.h"

namespace quorvanta {

// The group "host_users": none of its functions ("num" included) is
// supported; each raises UnsupportedException "Command unsupported.".
class UsersMetrics : public SystemMetrics {
 public:
  UsersMetrics() : SystemMetrics("host_users") {}

  ResultInfo* execute(const MetricCommand& command) override;
  ResultInfo* num(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_USERSMETRICS_H_
