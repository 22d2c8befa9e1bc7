/*
 * Joins a configured command line and a request's arguments into one shell line for the command
 * runner.
 */
#include "lib/CustomMetrics.h"

#include "lib/win32/metrics/CommandRunner.h"
#include "platform/Process.h"

namespace quorvanta {

CustomMetrics::CustomMetrics(const std::string& name, const std::string& commandLine)
    : SystemMetrics(name) {
  command_.args_.push_back(commandLine);
}

std::string CustomMetrics::commandLineFor(const MetricCommand& command) const {
  // The configured text goes in unquoted, so shell syntax written there keeps its meaning.
  std::string line = command_.args_[0];
  for (const std::string& argument : command.args_) line += " " + platform::shellQuoted(argument);
  return line;
}

ResultInfo* CustomMetrics::execute(const MetricCommand& command) {
  MetricCommand run;
  run.args_.push_back(commandLineFor(command));
  return runShellCommand(run);
}

}  // namespace quorvanta
