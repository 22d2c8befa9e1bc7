#ifndef QUORVANTA_LIB_STATSMANAGER_H_
#define QUORVANTA_LIB_STATSMANAGER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lib/RequestStatistics.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

class ConfigurationFileAccess;
class CpuStatsCollector;
class PerfStatCollector;

// The owner of what the monitoring library counts and samples over time.
//
// The process has one, made by the first getInstance (a call that takes no
// lock: make it before a second thread can) and never destroyed. Tests may
// construct their own. Every counter is read and changed under the
// statistics lock only, so request threads may count concurrently.
//
// The sampled statistics: the hosting program calls init once and collect
// about once a second (the windows count calls: 60, 300 and 900 samples are
// 1, 5 and 15 minutes). The collectors, and everything read from them, are
// guarded by the collectors lock, so a reader never sees half a step. A
// getter whose collector init has not made raises ProcessingException
// "Statistics are not initialized." (collect too, until both exist).
class StatsManager {
 public:
  static StatsManager* getInstance();

  StatsManager();
  virtual ~StatsManager();

  // One successful request: successfulAttributes and processingSamples + 1,
  // the seconds added to totalProcessingTime.
  void addProcessingTime(double seconds);
  void incrementAttributeTimeouts();
  void incrementInvalidAttributes();
  void incrementFailedAttributes();

  int64_t getAttributeTimeouts() const;
  int64_t getInvalidAttributes() const;
  int64_t getSuccessfulAttributes() const;
  int64_t getFailedAttributes() const;
  int64_t getStoredBuffer() const;
  // totalProcessingTime / processingSamples; 0.0 without samples.
  double getAvgProcessingTime() const;
  // A consistent copy of all six counters.
  RequestStatistics getStatistics() const;

  // Creates and initialises each collector that is still missing; the
  // configured counters register their metric groups, which read from this
  // manager: it must outlive them (the process-wide one does). A collector that fails
  // is logged at fatal level and discarded, and an Exception with its
  // message, code, file and line leaves (the CPU collector's failure before
  // the other is tried). MemoryException "Failed to allocate memory.".
  void init(const ConfigurationFileAccess& store);
  // One sampling step of both collectors; the ProcessingException of the
  // CPU collector leaves before the configured counters are sampled.
  void collect();

  int getNumberOfCpus() const;
  // Processor time averages of processor cpu (-1: the mean over all
  // processors) for the value kind: 0 is the processor time, 1 .. 3 stay 0,
  // and 4 (1-minute only) is kind 1 plus kind 0. Other processors or kinds
  // give 0.0.
  double getCpuUtilAvg1(int cpu, int kind) const;
  double getCpuUtilAvg5(int cpu, int kind) const;
  double getCpuUtilAvg15(int cpu, int kind) const;
  // Processor queue length averages.
  double getLoadAvg1() const;
  double getLoadAvg5() const;
  double getLoadAvg15() const;
  // The mean of the configured counter of that name (0.0 when there is
  // none); UnsupportedException "Command unsupported." while that counter
  // cannot be read (not added, or its process not running).
  double getPerfCounterValue(const std::string& name) const;

 private:
  StatsManager(const StatsManager&) = delete;
  StatsManager& operator=(const StatsManager&) = delete;

  // REQUIRES: collectorsLock_ held.
  const CpuStatsCollector& cpu() const;
  double cpuAverage(int cpu, int kind, int window) const;

  // Guarded by collectorsLock_, which is never held with statisticsLock_;
  // the registry lock may be taken inside it (init registers groups).
  std::unique_ptr<CpuStatsCollector> cpuCollector_;
  std::unique_ptr<PerfStatCollector> perfCollector_;
  mutable ZThread::FastMutex collectorsLock_;

  RequestStatistics statistics_;
  int64_t storedBuffer_;  // reported as "stored_buffer"; nothing changes it
  mutable ZThread::FastMutex statisticsLock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_STATSMANAGER_H_
