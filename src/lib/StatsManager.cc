/*
 * Counts request outcomes and hands out consistent readings of them, and closes the sampling
 * collectors when a manager is destroyed. Writers change the shared counters under
 * statisticsLock_. The getters for single counters and the average work on the copy that
 * getStatistics makes under that lock, so they must not be called while it is held.
 */
#include "lib/StatsManager.h"

#include "lib/win32/CpuStatsCollector.h"
#include "lib/win32/PerfStatCollector.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {
typedef ZThread::Guard<ZThread::FastMutex> Lock;
}

StatsManager* StatsManager::getInstance() {
  // Never destroyed: request threads may still count while the process exits.
  static StatsManager* instance = new StatsManager();
  return instance;
}

StatsManager::StatsManager() : storedBuffer_(0) {}

StatsManager::~StatsManager() {
  // Either pointer may be null if init never made that collector; an existing one is closed before
  // it is freed.
  if (cpuCollector_) cpuCollector_->close();
  cpuCollector_.reset();
  if (perfCollector_) perfCollector_->closeQuery();
  perfCollector_.reset();
}

void StatsManager::addProcessingTime(double seconds) {
  Lock guard(statisticsLock_);
  ++statistics_.successfulAttributes;
  // Sample count and sum change in one lock hold, so no reader sees one without the other.
  // Requests of 0.2 and 0.4 seconds average 0.6 / 2 = 0.3.
  ++statistics_.processingSamples;
  statistics_.totalProcessingTime += seconds;
}

void StatsManager::incrementAttributeTimeouts() {
  Lock guard(statisticsLock_);
  ++statistics_.attributeTimeouts;
}

void StatsManager::incrementInvalidAttributes() {
  Lock guard(statisticsLock_);
  ++statistics_.invalidAttributes;
}

void StatsManager::incrementFailedAttributes() {
  Lock guard(statisticsLock_);
  ++statistics_.failedAttributes;
}

int64_t StatsManager::getAttributeTimeouts() const { return getStatistics().attributeTimeouts; }

int64_t StatsManager::getInvalidAttributes() const { return getStatistics().invalidAttributes; }

int64_t StatsManager::getSuccessfulAttributes() const {
  return getStatistics().successfulAttributes;
}

int64_t StatsManager::getFailedAttributes() const { return getStatistics().failedAttributes; }

int64_t StatsManager::getStoredBuffer() const {
  Lock guard(statisticsLock_);
  return storedBuffer_;
}

double StatsManager::getAvgProcessingTime() const {
  RequestStatistics snapshot = getStatistics();
  if (snapshot.processingSamples == 0) return 0.0;
  return snapshot.totalProcessingTime / static_cast<double>(snapshot.processingSamples);
}

RequestStatistics StatsManager::getStatistics() const {
  Lock guard(statisticsLock_);
  // The copy is complete before the guard releases the lock.
  return statistics_;
}

}  // namespace quorvanta
