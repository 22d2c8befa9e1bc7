#ifndef QUORVANTA_LIB_WIN32_METRICS_WINSVCMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_WINSVCMETRICS_H_

#include "lib/MetricItem.h"

namespace quorvanta {

// The group "service_state": the state of one service of the service
// database, found by its service name or display name in any letter case,
// as an index: 0 running, 1 paused, 2 start pending, 3 pause pending,
// 4 continue pending, 5 stop pending, 6 stopped; 7 when the service was found
// but its status could not be read; 255 when there is no such service or its
// state is none of these. Reads only; safe on several threads at once.
class WinsvcMetrics : public MetricItem {
 public:
  WinsvcMetrics() : MetricItem("service_state") {}

  // Any function; argument 0 is the name. Throws InvalidArgException "Wrong
  // number of agruments." without it, ProcessingException "Failed to open
  // SCM" when the service database cannot be opened.
  ResultInfo* execute(const MetricCommand& command) override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_WINSVCMETRICS_H_
