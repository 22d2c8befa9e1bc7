#ifndef QUORVANTA_LIB_WIN32_METRICS_SERVICEMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_SERVICEMETRICS_H_

#include "lib/win32/metrics/TcpMetrics.h"

namespace quorvanta {

// The group "network_tcp_service": protocol-level probes of well-known
// services (ssh, smtp, ftp, http, pop, nntp, imap, tcp and the agent's own
// port) and the time they take. Each probe uses a connection of its own,
// closed before the answer is returned. No state; any thread.
class ServiceMetrics : public TcpMetrics {
 public:
  ServiceMetrics() : TcpMetrics("network_tcp_service") {}

  // "check", "perf"; others (also "port"): UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // 1 when the probe succeeds, else 0.
  ResultInfo* check(const MetricCommand& command);
  // The probe's duration in seconds when it succeeds, else 0.0.
  ResultInfo* perf(const MetricCommand& command);

  // Arguments: 0 service (required), 1 host (default "127.0.0.1"), 2 port
  // (default 0: the service's own), 3 the agent probe's request (default
  // "agent_buildtag"); the optional ones count only when exactly two, three
  // or four arguments are given. Throws InvalidArgException "Agrument
  // missing." without a service and ProcessingException "UNKNOWN service."
  // for a name not in the table. The agent probe's request, unless empty,
  // must not begin with a request name of the agent manager (in any case)
  // and must be a metric request of this engine
  // (CmdProcessor::isMetricRequest): otherwise InvalidArgException, before
  // anything is sent.
  bool probeService(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_SERVICEMETRICS_H_
