#ifndef QUORVANTA_LIB_WIN32_PERFMONITOR_H_
#define QUORVANTA_LIB_WIN32_PERFMONITOR_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/PerfCounters.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// The message of a counter status, from the module "PDH.DLL".
std::string pdhStatusText(platform::PDH_STATUS status);

// An entry of the name cache.
struct CounterName {
  uint32_t index;
  std::string name;
};

// An entry of the sample cache: a value, the raw sample it was computed from
// (the previous sample of the next computation) and when.
struct CounterData {
  double timeMs;
  platform::PDH_RAW_COUNTER rawData;
  platform::PDH_FMT_COUNTERVALUE counterValue;
};

// The process-wide gateway to the performance counters: counter names by
// index, looked up once, and the current value of any counter path. A value
// asked for again within 1000 ms of its computation comes from the cache;
// later requests compute it over the interval since the cached raw sample.
// Every call but clear() is serialised by one lock, held across the counter
// calls but for the one-second wait for a rate's second sample and the
// taking of that sample: the first requests of rates wait side by side, and
// other requests are answered meanwhile. Paths are cache keys as written.
class PerfMonitor {
 public:
  // Paths arrive in remote requests: the cache keeps the most recently used.
  static constexpr size_t kMaxCachedPaths = 1024;

  // Made by the first call and kept until the process ends.
  static PerfMonitor* getInstance();

  virtual ~PerfMonitor();

  // The counter name of the index; ProcessingException (empty message) when
  // the system has none.
  std::string getCounterName(uint32_t index);

  // The current value of the counter; UnsupportedException "Command
  // unsupported." when the path has no cached entry and cannot be added to a
  // query; 0.0 on every other failure.
  double getCounterValue(const std::string& path);

  // Empties both caches. Only while no other call runs.
  void clear();

 private:
  typedef std::list<std::pair<std::string, CounterData>> Samples;

  PerfMonitor();
  PerfMonitor(const PerfMonitor&) = delete;
  PerfMonitor& operator=(const PerfMonitor&) = delete;

  double recompute(const std::string& path, CounterData* entry);
  double computeFirst(const std::string& path);
  void insert(const std::string& path, const CounterData& data);

  std::vector<std::unique_ptr<CounterName>> counterNames_;
  ZThread::FastMutex lock_;
  Samples samples_;  // most recently used first
  std::unordered_map<std::string, Samples::iterator> sampleIndex_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_PERFMONITOR_H_
