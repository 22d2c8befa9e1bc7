#ifndef QUORVANTA_LIB_SYSTEMMETRICS_H_
#define QUORVANTA_LIB_SYSTEMMETRICS_H_

#include <string>

#include "lib/MetricItem.h"
#include "platform/OsVersion.h"

namespace quorvanta {

// The group "host": up time, local clock, host name, a one-line system
// description and remote commands; also the base of the groups built on it
// ("host_cpu", "host_swap", "host_users" and the user parameters). Workers
// return a new ResultInfo owned by the caller or throw a member of the
// Exception family. Holds no state beyond its configuration flag: safe on
// several request threads at once.
class SystemMetrics : public MetricItem {
 public:
  // The group "host": reads EnableRemoteCommands (default 0) from the
  // process-wide configuration. Throws Exception "Cannot access
  // Configuration" or "Cannot access ConfigurationFileAccess or xml is
  // poorly formed." without a loaded store.
  SystemMetrics();

  ResultInfo* execute(const MetricCommand& command) override;

  // Seconds since the system started (the up-time counter), as a double.
  ResultInfo* uptime(const MetricCommand& command);
  // Always UnsupportedException "Not supported.".
  ResultInfo* boottime(const MetricCommand& command);
  // Runs argument 0 through the command runner when EnableRemoteCommands
  // is exactly 1: "wait" (default) answers its output, "nowait" the integer
  // 1 at once. Throws ProcessingException "Remote is not allowed.",
  // InvalidArgException "Agruments missing.", ProcessingException "Command
  // unsupported." for another mode, and what the runner throws.
  ResultInfo* run(const MetricCommand& command);
  // Whole seconds since 1970-01-01 00:00 UTC.
  ResultInfo* localtime(const MetricCommand& command);
  // "<host name> : <system description><version text> : <architecture>".
  ResultInfo* uname(const MetricCommand& command);
  // The whole host name; empty when it cannot be read.
  ResultInfo* hostname(const MetricCommand& command);

  // The version text of uname for a version record (" : Windows XP ...";
  // outside the Windows families " : " and the kernel's name and release),
  // and the word for a processor architecture.
  static std::string versionText(const platform::OsVersion& version);
  static std::string architectureWord(int architecture);

 protected:
  // The base form for the groups built on this one: the flag stays 0.
  explicit SystemMetrics(const std::string& name);

  int enableRemoteCommands_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_SYSTEMMETRICS_H_
