#ifndef QUORVANTA_LIB_WIN32_METRICS_IFMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_IFMETRICS_H_

#include "lib/NetMetrics.h"

namespace quorvanta {

// The group "network_interface": traffic, error and discard counters of one
// network interface (argument 0) from the installed DataRetriever, in the
// mode of argument 1: "bytes" (default), "packets" (non-unicast only),
// "errors" or "dropped". Sums are unsigned 32-bit and wrap. No state; any
// thread.
class IfMetrics : public NetMetrics {
 public:
  IfMetrics() : NetMetrics("network_interface") {}

  // "in", "out", "total", "collisions"; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // Throw InvalidArgException "Agruments missing." without an interface
  // name, ProcessingException "getNetworkInterfaceStatistics failed." when
  // the counters cannot be read and "Mode is not defined." for another mode;
  // the retriever's own exceptions pass through.
  ResultInfo* in(const MetricCommand& command);
  ResultInfo* out(const MetricCommand& command);
  ResultInfo* total(const MetricCommand& command);
  // Not supported here: UnsupportedException.
  ResultInfo* collisions(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_IFMETRICS_H_
