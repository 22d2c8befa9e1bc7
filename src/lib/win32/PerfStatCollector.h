#ifndef QUORVANTA_LIB_WIN32_PERFSTATCOLLECTOR_H_
#define QUORVANTA_LIB_WIN32_PERFSTATCOLLECTOR_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/PerfCounters.h"

namespace quorvanta {

class ConfigurationFileAccess;

// One configured counter and its window of raw samples.
struct PerfCounterCfg {
  std::string name;   // the key of its mean and its metric group's name
  std::string path;   // as configured
  int32_t interval = 0;  // window in samples, 1 .. 1800; -1 when it could not be added
  std::unique_ptr<platform::PDH_RAW_COUNTER[]> ring;  // interval samples
  platform::PDH_HCOUNTER counter = nullptr;
  double mean = 0.0;       // -2.0 while the counter cannot be read (see available)
  int32_t ringIndex = 0;   // the slot the next sample fills
  int32_t sampleCount = 1;  // samples the next computation covers
  // False when the counter could not be added, or when its process was not
  // found at the last step: its metric group answers "not supported".
  bool available = true;
};

// The performance counters named in the configuration ("PerfCounter":
// name, path, interval), plus the processor time of the agent's own process,
// each sampled once per step into a moving mean over its interval. Each
// counter also becomes a metric group of its name. No lock of its own: the
// statistics manager serialises every call.
class PerfStatCollector {
 public:
  // What becomes of a new counter's name: its metric group is registered.
  typedef std::function<void(const std::string& name)> CounterRegistrar;

  static const char kOwnCounterName[];  // "QUORVNTA_AGENT_CPU_UTIL"
  static const char kOwnProcessName[];  // "quorvanta_agentd"
  static constexpr int32_t kMaxInterval = 1800;

  explicit PerfStatCollector(CounterRegistrar registrar);
  // closeQuery(), then releases every record.
  virtual ~PerfStatCollector();

  // Builds the counter list from the store (the XML store gives one
  // "name,path,interval" text per counter, any other store a flat list read
  // in threes), opens the query and adds every counter; nothing once
  // initialised. Exception (empty message) when the query cannot be opened;
  // the ProcessingException of the name lookup for the own counter.
  void init(const ConfigurationFileAccess& config);

  // Checks the interval, then copies the counter into the list in place of
  // one of the same name, and registers its metric group.
  void addPerfCounter(const PerfCounterCfg& counter);

  // One sampling step; never raises.
  void collect();

  // The mean of the first counter of that name; 0.0 when there is none.
  double getCounterValue(const std::string& name) const;

  // False when the counter of that name cannot be read (see PerfCounterCfg).
  bool isCounterAvailable(const std::string& name) const;

  // Removes every counter from the query and closes it; nothing before init.
  void closeQuery();

  const std::list<std::unique_ptr<PerfCounterCfg>>& getCounters() const { return counters_; }

 private:
  PerfStatCollector(const PerfStatCollector&) = delete;
  PerfStatCollector& operator=(const PerfStatCollector&) = delete;

  void addOwnCounter();
  void addXmlEntry(const std::string& value);
  void addTrios(const std::vector<std::string>& values);
  void addToQuery();
  void sample(PerfCounterCfg* counter);
  const PerfCounterCfg* find(const std::string& name) const;

  std::list<std::unique_ptr<PerfCounterCfg>> counters_;
  platform::PDH_HQUERY query_;
  bool initialised_;
  bool ownCpuCounter_;
  CounterRegistrar registrar_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_PERFSTATCOLLECTOR_H_
