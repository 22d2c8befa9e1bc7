#ifndef QUORVANTA_LIB_WIN32_METRICS_WMIMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_WMIMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "wmi": hands a request's arguments to the WMI delegate process
// (WmiDelegateHostName, default "127.0.0.1"; WmiDelegatePort, default 8047)
// as "<wmi>a,b,c</wmi>" and answers its trimmed reply, or "EOF" when the
// delegate cannot be reached. No state; any thread.
class WmiMetrics : public MetricItem {
 public:
  WmiMetrics() : MetricItem("wmi") {}

  // "delegate"; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // Throws InvalidArgException "Agrument missing." without arguments and
  // Exception without a loaded configuration.
  ResultInfo* delegate(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_WMIMETRICS_H_
