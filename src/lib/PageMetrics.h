#ifndef QUORVANTA_LIB_PAGEMETRICS_H_
#define QUORVANTA_LIB_PAGEMETRICS_H_

#include "lib/WebMetrics.h"

namespace quorvanta {

// The group "webpage": fetches one page over plain HTTP/1.1 on a connection
// of its own and answers the raw reply (status line and headers included),
// the time the fetch took, or the first match of a pattern in the reply.
// Arguments: 0 host (required), 1 path without its leading "/", 2 port
// (default 80), and for regexp 3 the pattern (default "OK"). No state; any
// thread.
class PageMetrics : public WebMetrics {
 public:
  PageMetrics() : WebMetrics("webpage") {}

  // "get", "perf", "regexp"; others: UnsupportedException.
  ResultInfo* execute(const MetricCommand& command) override;

  // The reply of one read, less surrounding blanks. Throws
  // InvalidArgException "Agrument missing." without a host, and another
  // InvalidArgException for a host or path that holds a blank, carriage
  // return or line feed; ProcessingException when the connection cannot be
  // made or no reply comes.
  ResultInfo* get(const MetricCommand& command);
  // The seconds get took (0 when it answered "EOF"); get's failures.
  ResultInfo* perf(const MetricCommand& command);
  // The first non-empty match in get's answer, or "EOF"; get's failures.
  ResultInfo* regexp(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_PAGEMETRICS_H_
