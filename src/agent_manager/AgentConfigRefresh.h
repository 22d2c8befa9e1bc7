#ifndef QUORVANTA_AGENT_MANAGER_AGENTCONFIGREFRESH_H_
#define QUORVANTA_AGENT_MANAGER_AGENTCONFIGREFRESH_H_

#include <string>

#include "agent_manager/AbstractExecution.h"

namespace quorvanta {

class AgentServiceRestarter;
class CommandProcessorFactory;
class FileMetrics;

// Keeps the agent's service running: every interval it takes the MD5 digest
// of the configuration file; after a change it restarts the service,
// otherwise it starts it. A digest that cannot be taken is logged and tried
// again at the next round.
class AgentConfigRefresh : public AbstractExecution {
 public:
  static const int kIntervalMillis = 30000;
  // Test-only: milliseconds that replace kIntervalMillis when set to a
  // positive number, so that tests need not wait half a minute per round.
  static constexpr const char* kTestIntervalVariable = "QV_TEST_WATCH_INTERVAL_MS";

  // Used only here; the factory stays its owner's.
  explicit AgentConfigRefresh(CommandProcessorFactory* factory);
  ~AgentConfigRefresh() override;

  void execute() override;
  int getInterval() override { return interval_; }

  // The digest of the watched file; throws when it cannot be taken.
  std::string computeChecksum();
  void superviseAgent(bool changed);

 private:
  // True when the digest differs from the last one seen (not on the first).
  bool noteDigest(const std::string& digest);

  [[maybe_unused]] CommandProcessorFactory* factory_;  // not used after construction
  AgentServiceRestarter* restarter_;
  FileMetrics* fileMetrics_;
  std::string watchedPath_;
  std::string lastDigest_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_AGENTCONFIGREFRESH_H_
