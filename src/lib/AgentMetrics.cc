/*
 * Answers the agent's questions about itself. The execute method compares the function name with a
 * fixed list and hands the command to one worker, which reads the configuration, the statistics,
 * the process or the TCP table and wraps the value in a new ResultInfo. Names outside the list
 * fall through to the request statistics, which look at argument 0 instead. Workers that need an
 * argument check for it before using it, and failures leave as exceptions rather than as result
 * values.
 */
#include "lib/AgentMetrics.h"

#include <vector>

#include "lib/CapabilitiesDocument.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/RequestReplay.h"
#include "lib/ServiceStartTime.h"
#include "lib/StatsManager.h"
#include "lib/Utils.h"
#include "platform/Process.h"
#include "platform/ProcessCounters.h"
#include "platform/TcpTable.h"

namespace quorvanta {

namespace {

// Lies outside the valid states 1 to 12, so it cannot be mistaken for one.
const int kUnsupportedState = -100;
const char kOwnCpuCounter[] = "QUORVNTA_AGENT_CPU_UTIL";

// Takes int64_t so that counts of different integer types all reach the same ResultInfo
// constructor. The average processing time and the processor use bypass it, since the conversion
// would cut off any fraction.
ResultInfo* integer(int64_t value) { return new ResultInfo(value); }

}  // namespace

ResultInfo* AgentMetrics::execute(const MetricCommand& command) {
  StatsManager* stats = StatsManager::getInstance();
  // The result is not used. The call is here because it throws when no retriever is set up, so
  // even "check" fails without one.
  DataRetriever::getInstance();
  const std::string& function = command.function_;
  if (function == "check") return integer(1);
  if (function == "current_version") return new ResultInfo("4.0.51");
  if (function == "buildtag") return new ResultInfo("42633");
  if (function == "thread_count") return getThreadCount();
  if (function == "memory_util") return getMemoryUtil();
  if (function == "tcp_sessions") return getTcpSessions(command);
  if (function == "store_and_fwd") return getStoreAndForward();
  if (function == "uptime") return getUptime();
  if (function == "systemtime") return getSystemTime();
  if (function == "unit_test") return runUnitTest(command);
  if (function == "cpu_util") return getCpuUtil();
  if (function == "avg_processing_time") return new ResultInfo(stats->getAvgProcessingTime());
  if (function == "attribute_timeouts") return integer(stats->getAttributeTimeouts());
  if (function == "invalid_attributes") return integer(stats->getInvalidAttributes());
  if (function == "successful_attributes") return integer(stats->getSuccessfulAttributes());
  if (function == "failed_attributes") return integer(stats->getFailedAttributes());
  if (function == "stored_buffer") return integer(stats->getStoredBuffer());
  if (function == "capabilities") return getCapabilities();
  if (function == "config") return getConfigValue(command);
  // Reached by any name not matched above, a misspelled one included; the error then comes from
  // getRequestStatistic.
  return getRequestStatistic(command);
}

// Reports the configured number of threads; running threads are not counted.
ResultInfo* AgentMetrics::getThreadCount() {
  return integer(requireLoadedConfiguration().getIntOrDefault("StartAgents", "15"));
}

ResultInfo* AgentMetrics::getMemoryUtil() {
  // Zeroed first, so that a failed read leaves WorkingSetSize at 0 and the answer is 0.
  platform::PROCESS_MEMORY_COUNTERS counters = {};
  platform::getProcessMemoryInfo(
      static_cast<platform::ProcessHandle>(platform::currentProcessId()), &counters,
      sizeof(counters));
  return integer(static_cast<int64_t>(counters.WorkingSetSize));
}

ResultInfo* AgentMetrics::getTcpSessions(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  int state = tcpStateFromName(command.args_[0]);
  // Rejected before the configuration and the table are read; otherwise an unknown name would give
  // a count of 0 that looks like a real answer.
  if (state == kUnsupportedState) {
    throw InvalidArgException(__FILE__, __LINE__, "Unsupported attribute.", 0);
  }
  ConfigurationFileAccess& config = requireLoadedConfiguration();
  int listenPort = config.getIntOrDefault("ListenPort", "8042");
  int serverPort = config.getIntOrDefault("ServerPort", "8043");
  return integer(countTcpSessions(state, listenPort, serverPort));
}

int AgentMetrics::tcpStateFromName(const std::string& name) {
  static const char* const kNames[] = {"close",    "listen",    "synsent",   "synrecv",
                                       "established", "finwait1", "finwait2", "closewait",
                                       "closing",  "lastack",   "timewait",  "deletetcb"};
  // The limit 12 is the length of kNames and must change with it. The order of the names is part
  // of the result: "timewait" stands at index 10 and gives state 11. The comparison is exact, so
  // upper case letters do not match.
  for (int i = 0; i < 12; ++i) {
    if (name == kNames[i]) return i + 1;  // the states are numbered from 1 in this order
  }
  return kUnsupportedState;
}

// Ports compare as the 16-bit port numbers they are.
int64_t AgentMetrics::countTcpSessions(int state, int listenPort, int serverPort) {
  std::vector<platform::TcpRow> rows;
  if (!platform::getTcpTable(&rows)) {
    throw ProcessingException(__FILE__, __LINE__, "GetTcpTable Failed.", 0);
  }
  // The cast keeps the low 16 bits: a configured 73578 compares as 8042, because 73578 - 65536 =
  // 8042.
  const uint16_t listen = static_cast<uint16_t>(listenPort);
  const uint16_t server = static_cast<uint16_t>(serverPort);
  int64_t count = 0;
  for (const platform::TcpRow& row : rows) {
    // A connection that matches on both ports still counts once. The state has to match in either
    // case.
    if (row.state == state && (row.localPort == listen || row.remotePort == server)) ++count;
  }
  return count;
}

ResultInfo* AgentMetrics::getStoreAndForward() {
  int immediate = requireLoadedConfiguration().getIntOrDefault("AgentImmediateMode", "1");
  // Store and forward is the opposite of immediate mode: the default 1 gives 0, and so does any
  // other value except 0.
  return integer(immediate == 0 ? 1 : 0);
}

ResultInfo* AgentMetrics::getUptime() {
  const int64_t start = getServiceStartTime();
  const int64_t now = static_cast<int64_t>(nowSecondsInt());
  // A start of 1000 and a clock at 1060 give 60. When no start time is known, or the clock was set
  // back to before the start, the answer is 0 and not a negative or huge number.
  return integer(start > 0 && now > start ? now - start : 0);
}

ResultInfo* AgentMetrics::getSystemTime() { return integer(nowSecondsInt()); }

ResultInfo* AgentMetrics::runUnitTest(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Argument missed.", 0);
  }
  replayRequestFile(command.args_[0]);
  return new ResultInfo("OK");
}

ResultInfo* AgentMetrics::getCpuUtil() {
  return new ResultInfo(StatsManager::getInstance()->getPerfCounterValue(kOwnCpuCounter));
}

ResultInfo* AgentMetrics::getCapabilities() {
  // Builds run one at a time inside buildCapabilitiesDocument, so a request may wait here for
  // another one to finish.
  return new ResultInfo(buildCapabilitiesDocument(*DataRetriever::getInstance()));
}

ResultInfo* AgentMetrics::getConfigValue(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Argument missing.", 0);
  }
  const std::string& key = command.args_[0];
  std::string value = requireLoadedConfiguration().getString(key);
  // An absent key and a key with an empty value cannot be told apart here; both end in this
  // exception.
  if (value.empty()) {
    throw ProcessingException(__FILE__, __LINE__,
                              "Unable to find configuration value for given key", 0);
  }
  // The key goes along with the value for the masking. A new way of returning configuration values
  // has to pass through here too, or passwords would be sent in clear.
  return new ResultInfo(maskPasswords(key, value));
}

// The function name itself is not looked at here. An unknown function without arguments therefore
// fails with "Argument missed.", and one with an unknown argument 0 with "Metrics is not
// supported.".
ResultInfo* AgentMetrics::getRequestStatistic(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Argument missed.", 0);
  }
  static const char* const kStatistics[] = {
      "avg_collector_time", "max_collector_time", "accepted_requests",
      "rejected_requests",  "timed_out_requests", "accept_errors",
      "processed_requests", "failed_requests",    "unsupported_requests"};
  for (const char* statistic : kStatistics) {
    if (command.args_[0] == statistic) return integer(0);
  }
  throw UnsupportedException(__FILE__, __LINE__, "Metrics is not supported.", 0);
}

}  // namespace quorvanta
