#ifndef QUORVANTA_LIB_STATSMANAGER_H_
#define QUORVANTA_LIB_STATSMANAGER_H_

#include <cstdint>

#include "lib/RequestStatistics.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// The owner of what the monitoring library counts and samples over time.
//
// The process has one, made by the first getInstance (a call that takes no
// lock: make it before a second thread can) and never destroyed. Tests may
// construct their own. Every counter is read and changed under the
// statistics lock only, so request threads may count concurrently.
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

 private:
  StatsManager(const StatsManager&) = delete;
  StatsManager& operator=(const StatsManager&) = delete;

  // The statistics collection (init, collect and the sampled getters) adds
  // its collectors and their lock here; that lock and statisticsLock_ are
  // never held together.

  RequestStatistics statistics_;
  int64_t storedBuffer_;  // reported as "stored_buffer"; nothing changes it
  mutable ZThread::FastMutex statisticsLock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_STATSMANAGER_H_
