#ifndef QUORVANTA_AGENT_MANAGER_AGENTSERVICERESTARTER_H_
#define QUORVANTA_AGENT_MANAGER_AGENTSERVICERESTARTER_H_

#include <string>

namespace quorvanta {

class ConfigurationFileAccess;

// Starts, stops and restarts the monitoring agent's service. Each operation
// adds the description of what failed to the text it is given.
class AgentServiceRestarter {
 public:
  // The configuration stays its owner's.
  explicit AgentServiceRestarter(ConfigurationFileAccess* configuration)
      : configuration_(configuration) {}
  virtual ~AgentServiceRestarter();

  virtual void start(std::string& failures) = 0;
  virtual void stop(std::string& failures) = 0;
  virtual void idle(std::string& failures);
  virtual void restart(std::string& failures) = 0;
  virtual ConfigurationFileAccess* getConfiguration() { return configuration_; }

 private:
  ConfigurationFileAccess* configuration_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_AGENTSERVICERESTARTER_H_
