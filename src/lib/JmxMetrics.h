#ifndef QUORVANTA_LIB_JMXMETRICS_H_
#define QUORVANTA_LIB_JMXMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "jmx": hands a request's arguments to the JMX delegate process
// (JmxDelegateHostName, default "127.0.0.1"; JmxDelegatePort, default 8046)
// as "<jmx>a,b,c</jmx>" and answers its trimmed reply, or "EOF" when the
// delegate cannot be reached. No state; any thread.
class JmxMetrics : public MetricItem {
 public:
  JmxMetrics() : MetricItem("jmx") {}

  // "delegate"; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // Throws InvalidArgException "Agrument missing." without arguments and
  // Exception without a loaded configuration.
  ResultInfo* delegate(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_JMXMETRICS_H_
