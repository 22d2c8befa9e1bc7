/*
 * Answers host queries by matching the command's function name to a worker that returns a new
 * result or throws. Remote commands depend on a flag fixed at construction, which run consults
 * before it looks at any argument.
 */
#include "lib/SystemMetrics.h"

#include <cstdint>

#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/Utils.h"
#include "lib/win32/metrics/CommandRunner.h"
#include "platform/ShellCommand.h"

namespace quorvanta {

namespace {

std::string masked(const std::string& text) { return maskPasswords("", text); }

}  // namespace

SystemMetrics::SystemMetrics() : MetricItem("host"), enableRemoteCommands_(0) {
  // Read once here, so a later configuration change does not reach an existing object.
  enableRemoteCommands_ = requireLoadedConfiguration().getIntOrDefault("EnableRemoteCommands", "0");
}

SystemMetrics::SystemMetrics(const std::string& name)
    : MetricItem(name), enableRemoteCommands_(0) {}

ResultInfo* SystemMetrics::execute(const MetricCommand& command) {
  // Names are compared exactly, including case; an unmatched one ends in the exception below.
  const std::string& function = command.function_;
  if (function == "uptime") return uptime(command);
  if (function == "boottime") return boottime(command);
  if (function == "run") return run(command);
  if (function == "localtime") return localtime(command);
  if (function == "uname") return uname(command);
  if (function == "hostname") return hostname(command);
  throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
}

ResultInfo* SystemMetrics::boottime(const MetricCommand&) {
  throw UnsupportedException(__FILE__, __LINE__, "Not supported.", 0);
}

ResultInfo* SystemMetrics::run(const MetricCommand& command) {
  // Any value other than 1 refuses, including 2 and the 0 that the protected constructor sets.
  if (enableRemoteCommands_ != 1) {
    throw ProcessingException(__FILE__, __LINE__, "Remote is not allowed.", 0);
  }
  if (command.args_.empty() || command.args_[0].empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agruments missing.", 0);
  }
  const std::string& text = command.args_[0];
  QV_LOG_DEBUG("Run command " << masked(text));
  std::string mode = "wait";
  // An empty second argument counts as absent and keeps "wait".
  if (command.args_.size() > 1 && !command.args_[1].empty()) mode = command.args_[1];
  if (mode == "wait") return runShellCommand(command);
  // Checked before the launch, so an unknown mode starts nothing.
  if (mode != "nowait") throw ProcessingException(__FILE__, __LINE__, "Command unsupported.", 0);

  QV_LOG_DEBUG("Execute command " << masked(platform::shellCommandLine(text)));
  // Zero means the shell was started. The 1 returned below reports that start, not how the command
  // ended.
  if (platform::startShellDetached(text) != 0) {
    throw ProcessingException(__FILE__, __LINE__, "CreateProcess failed.", 0);
  }
  return new ResultInfo(int64_t{1});
}

ResultInfo* SystemMetrics::localtime(const MetricCommand&) {
  return new ResultInfo(static_cast<int64_t>(nowSeconds()));
}

}  // namespace quorvanta
