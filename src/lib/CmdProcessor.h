#ifndef QUORVANTA_LIB_CMDPROCESSOR_H_
#define QUORVANTA_LIB_CMDPROCESSOR_H_

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib/CommandParser.h"
#include "lib/MetricCommand.h"
#include "lib/MetricItem.h"
#include "lib/ResultInfo.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

class ConfigurationFileAccess;
class MetricDelegate;
class StatsManager;

// The front door of the metric engine: the process-wide registry of metric
// groups, the alias table and the set of log metrics, and the processing of
// one request text into one answer text ("QVR_NOTSUPPORTED" and "QVR_ERROR"
// for every failure). Outcomes are counted in the given StatsManager.
//
// Threads: requests may be processed on any number of threads at once. The
// registry lock guards the registry, the aliases, the log-metric set and the
// loaded flag, one lookup at a time; it is never held while a group runs.
// Groups are shared by all request threads.
class CmdProcessor {
 public:
  typedef CommandParser::Registry Registry;
  typedef CommandParser::AliasTable AliasTable;

  // The statistics manager is not owned and must outlive the processor.
  explicit CmdProcessor(StatsManager* stats);
  virtual ~CmdProcessor();

  // Fills the registry, the aliases and the log-metric set once per process
  // from the built-in groups and the store (may be null: no user parameters
  // or aliases). The delegate is not owned and must live as long as the
  // registry. A group that throws from its constructor ends the loading with
  // that exception; what was registered stays and a later call tries again.
  static void loadMetrics(ConfigurationFileAccess* store, MetricDelegate* delegate);

  // Files the group under its name; when the name is taken the registered
  // group stays and the offered one is destroyed.
  static void registerMetric(std::unique_ptr<MetricItem> group);
  // Destroys every registered group for good (aliases, log metrics and the
  // loaded flag stay). Only while no request is being processed.
  static void clearMetrics();
  static bool isLogMetric(const std::string& name);
  // Whether the text is a request for this engine: it holds only bytes that
  // the parser keeps, parses, and its key leads through aliases to a key of
  // the key table (whether or not its group is built), a registered group (a
  // user parameter included) or a log metric.
  static bool isMetricRequest(const std::string& request);

  // The answer to one request; never throws.
  void execute(const std::string& request, std::string& answer);
  // A new result owned by the caller: the group's, or "QVR_ERROR" /
  // "QVR_NOTSUPPORTED" for a request that cannot be parsed or whose metric is
  // not registered. Exceptions outside the Exception family pass.
  ResultInfo* processCommand(const std::string& request);
  // Runs the group under the stopwatch and counts the outcome; every
  // Exception becomes a "QVR_NOTSUPPORTED" or "QVR_ERROR" result.
  ResultInfo* executeMetric(const MetricCommand& command, MetricItem* group);
  // The parse step alone, with aliases; counts a failure as invalid and
  // raises it as an Exception.
  void parseCommand(const std::string& request, MetricCommand& command);

  // The registry lock, also taken by the parser's lookups.
  static ZThread::FastMutex& registryLock() { return registryLock_; }

  // Tests only: an empty, unloaded registry as at start-up.
  static void resetForTesting();

 private:
  CmdProcessor(const CmdProcessor&) = delete;
  CmdProcessor& operator=(const CmdProcessor&) = delete;

  // REQUIRES: registryLock_ held.
  static void registerLocked(std::unique_ptr<MetricItem> group);
  static void registerBuiltInGroups(MetricDelegate* delegate);
  static void loadUserParameters(const ConfigurationFileAccess& store);
  static void registerUserParameter(const std::string& name, const std::string& command);
  static void loadAliases(const ConfigurationFileAccess& store);

  StatsManager* stats_;

  // Never destroyed: request threads may still use them while the process
  // exits, so the groups are not deleted at exit.
  static Registry& metrics_;
  static AliasTable& aliases_;
  static std::set<std::string>& logMetrics_;
  static const CommandParser parser_;
  static ZThread::FastMutex& registryLock_;
  static std::atomic<bool> metricsLoaded_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CMDPROCESSOR_H_
