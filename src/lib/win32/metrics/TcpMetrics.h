#ifndef QUORVANTA_LIB_WIN32_METRICS_TCPMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_TCPMETRICS_H_

#include <string>

#include "lib/NetMetrics.h"

namespace quorvanta {

// The group "network_tcp": whether a TCP port accepts connections. Workers
// return a new ResultInfo owned by the caller or throw a member of the
// Exception family. No state; any thread.
class TcpMetrics : public NetMetrics {
 public:
  TcpMetrics() : NetMetrics("network_tcp") {}

  // "dns", "port", "listen"; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // Not supported here: UnsupportedException.
  ResultInfo* dns(const MetricCommand& command);
  // 1 when host (argument 0, empty: "127.0.0.1") accepts a TCP connection on
  // the port (argument 1), else 0. Fewer than two arguments:
  // InvalidArgException "Agruments missing.".
  ResultInfo* port(const MetricCommand& command);
  // Not supported here: UnsupportedException.
  ResultInfo* listen(const MetricCommand& command);

 protected:
  explicit TcpMetrics(const std::string& name) : NetMetrics(name) {}
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_TCPMETRICS_H_
