// The sampled statistics of StatsManager: its collectors' creation, their
// sampling steps and the averages read from them.
#include <new>

#include "lib/CmdProcessor.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"
#include "lib/win32/CpuStatsCollector.h"
#include "lib/win32/PerfStatCollector.h"
#include "lib/win32/metrics/PerfMetrics.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

[[noreturn]] void notInitialized() {
  throw ProcessingException(__FILE__, __LINE__, "Statistics are not initialized.", 0);
}

template <typename Collector, typename... Arguments>
std::unique_ptr<Collector> allocate(Arguments&&... arguments) {
  // The nothrow form turns exhausted memory into a null pointer, so the caller gets a
  // MemoryException from the Exception family instead of std::bad_alloc. It covers the object's
  // own storage; what the constructor throws passes through.
  std::unique_ptr<Collector> made(new (std::nothrow) Collector(std::forward<Arguments>(arguments)...));
  if (!made) throw MemoryException(__FILE__, __LINE__, "Failed to allocate memory.", 0);
  return made;
}

// An Exception that carries what the caught one carried.
[[noreturn]] void raiseAgain(const Exception& e) {
  // The new object is a plain Exception, so a handler for a derived type such as
  // ProcessingException does not match it.
  throw Exception(e.getFile().c_str(), e.getLine(), e.getMessage().c_str(), e.getCode());
}

}  // namespace

// Each collector is built in a local pointer and moved into its member after its own init has
// succeeded, so a non-null member means a ready collector. If the second one fails, the first
// stays, and a repeated call tries just the missing one.
void StatsManager::init(const ConfigurationFileAccess& store) {
  Lock guard(collectorsLock_);
  if (!cpuCollector_) {
    std::unique_ptr<CpuStatsCollector> collector = allocate<CpuStatsCollector>();
    try {
      collector->init();
    } catch (const Exception& e) {
      QV_LOG_FATAL("Failed to init CpuCollector. Reason: " << e.getMessage());
      collector->close();
      raiseAgain(e);
    }
    cpuCollector_ = std::move(collector);
  }
  if (!perfCollector_) {
    // The groups read the means from this manager.
    std::unique_ptr<PerfStatCollector> collector =
        allocate<PerfStatCollector>([this](const std::string& name) {
          CmdProcessor::registerMetric(
              std::unique_ptr<MetricItem>(new UserPerfCounterMetrics(name, this)));
        });
    try {
      collector->init(store);
    } catch (const Exception& e) {
      QV_LOG_FATAL("Failed to init PerfCollector. Reson: " << e.getMessage());
      collector->closeQuery();
      raiseAgain(e);
    }
    perfCollector_ = std::move(collector);
  }
  QV_LOG_INFO("Statistics Manager initialized.");
}

void StatsManager::collect() {
  Lock guard(collectorsLock_);
  // Both are checked before either is sampled, so a half-initialised manager does not advance one
  // collector alone.
  if (!cpuCollector_ || !perfCollector_) notInitialized();
  cpuCollector_->collect();
  perfCollector_->collect();
}

// Takes no lock itself: the public getters already hold collectorsLock_, and a FastMutex is not
// recursive, so locking again here would block the thread on itself.
const CpuStatsCollector& StatsManager::cpu() const {
  if (!cpuCollector_) notInitialized();
  return *cpuCollector_;
}

int StatsManager::getNumberOfCpus() const {
  Lock guard(collectorsLock_);
  return cpu().getState()->cpuCount;
}

// The window indexes the averages: 0, 1 and 2 stand for 1, 5 and 15 minutes. Processor numbers
// start at 0 while their records start at slot 1, hence the + 1 in both reads.
double StatsManager::cpuAverage(int processor, int kind, int window) const {
  const CpuStatsState& state = *cpu().getState();
  auto selected = [&](const CpuRecord& record) {
    if (kind >= 0 && kind <= 3) return record.averages[kind][window];
    // Kind 4 has a value in window 0 alone; with window 1 or 2 it falls through to 0.0.
    if (kind == 4 && window == 0) return record.averages[1][0] + record.averages[0][0];
    return 0.0;
  };
  const int count = state.cpuCount;
  if (processor == -1) {
    double total = 0.0;
    for (int k = 0; k < count; ++k) total += selected(state.records[k + 1]);
    // Two processors at 20 and 40 give 60 / 2 = 30; a count of zero gives 0.0 instead of a
    // division by zero.
    const double mean = count > 0 ? total / count : 0.0;
    QV_LOG_DEBUG("total = " << total << ", numcpus = " << count << ", ret = " << mean);
    return mean;
  }
  if (processor >= 0 && processor < count) return selected(state.records[processor + 1]);
  return 0.0;
}

double StatsManager::getCpuUtilAvg1(int processor, int kind) const {
  Lock guard(collectorsLock_);
  return cpuAverage(processor, kind, 0);
}

double StatsManager::getCpuUtilAvg5(int processor, int kind) const {
  Lock guard(collectorsLock_);
  return cpuAverage(processor, kind, 1);
}

double StatsManager::getCpuUtilAvg15(int processor, int kind) const {
  Lock guard(collectorsLock_);
  return cpuAverage(processor, kind, 2);
}

double StatsManager::getLoadAvg1() const {
  Lock guard(collectorsLock_);
  return cpu().getLoadAvg1();
}

double StatsManager::getLoadAvg5() const {
  Lock guard(collectorsLock_);
  return cpu().getLoadAvg5();
}

double StatsManager::getLoadAvg15() const {
  Lock guard(collectorsLock_);
  return cpu().getLoadAvg15();
}

double StatsManager::getPerfCounterValue(const std::string& name) const {
  Lock guard(collectorsLock_);
  if (!perfCollector_) notInitialized();
  // Check and read share one lock hold, so no sampling step of this manager can come between them.
  if (!perfCollector_->isCounterAvailable(name)) {
    throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
  }
  return perfCollector_->getCounterValue(name);
}

}  // namespace quorvanta
