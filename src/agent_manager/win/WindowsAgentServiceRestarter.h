#ifndef QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_
#define QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_

#include <string>

#include "agent_manager/AgentServiceRestarter.h"

namespace quorvanta {

// Starts and stops the agent's service (AgentServiceName) with the net
// command's stand-in, "quorvanta_net" in the manager's own program directory,
// run directly with the verb and the service name as one argument.
//
// A start that fails while the service is not running is logged as a
// warning with the net command's output, once per change of that outcome:
// a service that stays down is logged once, not at every round, and a
// service that is already running is no failure to log.
class WindowsAgentServiceRestarter : public AgentServiceRestarter {
 public:
  explicit WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration);
  // With another net program (tests run outside the program directory).
  WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration,
                               const std::string& netProgram);

  void start(std::string& failures) override;
  void stop(std::string& failures) override;
  void restart(std::string& failures) override;

 private:
  // Runs the net program with the verb; returns its exit code. Its output is
  // kept in *output when given, otherwise inherited.
  int runNetCommand(const std::string& verb, std::string* commandLine,
                    std::string* output = nullptr);
  void logStartOutcome(int code, const std::string& commandLine, const std::string& output);

  std::string netProgram_;
  // The exit code and output of the failed start logged last; empty after a
  // start that succeeded or found the service running.
  std::string lastStartFailure_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_
