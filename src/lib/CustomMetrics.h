#ifndef QUORVANTA_LIB_CUSTOMMETRICS_H_
#define QUORVANTA_LIB_CUSTOMMETRICS_H_

#include <string>

#include "lib/MetricCommand.h"
#include "lib/SystemMetrics.h"

namespace quorvanta {

// A user parameter: a group named by the configuration that runs its
// configured command line through the command runner. Every request
// argument is appended as one literal word, quoted for the shell, so no
// character in it can end the command, start another, redirect or expand
// anything. Answers and throws as runShellCommand's "wait" mode; no
// EnableRemoteCommands gate (the configuration chose the command).
class CustomMetrics : public SystemMetrics {
 public:
  CustomMetrics(const std::string& name, const std::string& commandLine);

  ResultInfo* execute(const MetricCommand& command) override;

  // The configured command line followed by the arguments, each quoted.
  std::string commandLineFor(const MetricCommand& command) const;

 private:
  MetricCommand command_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CUSTOMMETRICS_H_
