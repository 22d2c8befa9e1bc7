#ifndef QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_
#define QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_

#include <string>

#include "agent_manager/AgentServiceRestarter.h"

namespace quorvanta {

// Starts and stops the agent's service (AgentServiceName) with the net
// command's stand-in, "quorvanta_net" in the manager's own program directory,
// run directly with the verb and the service name as one argument.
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
  // Runs the net program with the verb; returns its exit code.
  int runNetCommand(const std::string& verb, std::string* commandLine);

  std::string netProgram_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WIN_WINDOWSAGENTSERVICERESTARTER_H_
