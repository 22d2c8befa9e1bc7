#ifndef QUORVANTA_LIB_WIN32_METRICS_CPUMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_CPUMETRICS_H_

#include "lib/SystemMetrics.h"

namespace quorvanta {

// The group "host_cpu": processor count and the processor-time and queue
// averages that the statistics manager samples (StatsManager::init and
// collect). Reads only the statistics manager: safe on several threads.
class CpuMetrics : public SystemMetrics {
 public:
  CpuMetrics() : SystemMetrics("host_cpu") {}

  ResultInfo* execute(const MetricCommand& command) override;

  // The number of processors (integer).
  ResultInfo* num(const MetricCommand& command);
  // Processor-time utilisation (double): argument 0 "all" (default) or a
  // processor number from 0, argument 2 "avg1" (default), "avg5" or "avg15".
  // Throws ProcessingException "Wrong CPU number." (logged as "Invalid CPU
  // id = <n>") and "Parameter not supported.".
  ResultInfo* util(const MetricCommand& command);
  // Processor-queue length (double): argument 0 "avg1" (default), "avg5" or
  // "avg15"; another throws ProcessingException "Parameter not supported.".
  ResultInfo* load(const MetricCommand& command);
  // Both throw UnsupportedException "Command not supported.".
  ResultInfo* switches(const MetricCommand& command);
  ResultInfo* intr(const MetricCommand& command);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_CPUMETRICS_H_
