#include "agent_manager/win/WindowsAgentServiceRestarter.h"

#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"

namespace quorvanta {

namespace {
const char kNetProgramName[] = "quorvanta_net";
}

WindowsAgentServiceRestarter::WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration)
    : WindowsAgentServiceRestarter(
          configuration, platform::ownProgramDirectory() + "/" + kNetProgramName) {}

WindowsAgentServiceRestarter::WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration,
                                                           const std::string& netProgram)
    : AgentServiceRestarter(configuration), netProgram_(netProgram) {}

int WindowsAgentServiceRestarter::runNetCommand(const std::string& verb,
                                                std::string* commandLine) {
  // Read at every call: a save request may have changed the name.
  std::string name = getConfiguration()->getStringOrDefault("AgentServiceName", "Quorvanta Agent");
  *commandLine = platform::quoteArgument(netProgram_) + " " + verb + " " +
                 platform::quoteArgument(name);
  return platform::runProgram({netProgram_, verb, name});
}

void WindowsAgentServiceRestarter::start(std::string& failures) {
  std::string commandLine;
  if (runNetCommand("start", &commandLine) != 0) {
    failures += commandLine;
    return;
  }
  QV_LOG_DEBUG("Agent service successfully started.");
}

void WindowsAgentServiceRestarter::stop(std::string& /*failures*/) {
  std::string commandLine;
  runNetCommand("stop", &commandLine);
}

void WindowsAgentServiceRestarter::restart(std::string& failures) {
  stop(failures);
  start(failures);
}

}  // namespace quorvanta
