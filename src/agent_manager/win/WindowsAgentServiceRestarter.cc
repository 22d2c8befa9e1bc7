#include "agent_manager/win/WindowsAgentServiceRestarter.h"

#include <iostream>

#include "lib/ConfigurationFileAccess.h"
#include "lib/LogManager.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"

namespace quorvanta {

namespace {

const char kNetProgramName[] = "quorvanta_net";
// The whole output of a start that finds the service running.
const char kAlreadyStarted[] = "The requested service has already been started.\n";
const size_t kMaxNetOutputBytes = 4096;

// The text on one line: line ends and other control bytes become blanks.
std::string oneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

}  // namespace

WindowsAgentServiceRestarter::WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration)
    : WindowsAgentServiceRestarter(
          configuration, platform::ownProgramDirectory() + "/" + kNetProgramName) {}

WindowsAgentServiceRestarter::WindowsAgentServiceRestarter(ConfigurationFileAccess* configuration,
                                                           const std::string& netProgram)
    : AgentServiceRestarter(configuration), netProgram_(netProgram) {}

int WindowsAgentServiceRestarter::runNetCommand(const std::string& verb,
                                                std::string* commandLine, std::string* output) {
  // Read at every call: a save request may have changed the name.
  std::string name = getConfiguration()->getStringOrDefault("AgentServiceName", "Quorvanta Agent");
  *commandLine = platform::quoteArgument(netProgram_) + " " + verb + " " +
                 platform::quoteArgument(name);
  if (output == nullptr) return platform::runProgram({netProgram_, verb, name});
  return platform::runProgramWithOutput({netProgram_, verb, name}, kMaxNetOutputBytes, output);
}

void WindowsAgentServiceRestarter::start(std::string& failures) {
  std::string commandLine;
  std::string output;
  int code = runNetCommand("start", &commandLine, &output);
  std::cout << output << std::flush;  // the console shows it, as when the output was inherited
  logStartOutcome(code, commandLine, output);
  if (code != 0) {
    failures += commandLine;
    return;
  }
  QV_LOG_DEBUG("Agent service successfully started.");
}

void WindowsAgentServiceRestarter::logStartOutcome(int code, const std::string& commandLine,
                                                   const std::string& output) {
  std::string failure;
  if (code != 0 && output != kAlreadyStarted) failure = std::to_string(code) + " " + output;
  if (failure == lastStartFailure_) return;
  lastStartFailure_ = failure;
  if (failure.empty()) return;
  // The name in the command line comes from the configuration: one line too.
  QV_LOG_WARN("The agent's service could not be started: " << oneLine(commandLine)
                                                           << " exited with " << code << ": "
                                                           << oneLine(output));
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
