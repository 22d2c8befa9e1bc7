#ifndef QUORVANTA_LIB_WIN32_METRICS_PROCINFOMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_PROCINFOMETRICS_H_

#include <string>

#include "lib/MetricItem.h"
#include "platform/ProcessCounters.h"

namespace quorvanta {

// The group "proc_info": one resource attribute of the first process (by
// ascending id) whose program's base name (any letter case) and account
// match. Every process is walked; one that cannot be read (a kernel thread,
// a zombie, one that has just ended) is skipped. One process-wide lock
// serialises every walk, that of "proc" included.
class ProcInfoMetrics : public MetricItem {
 public:
  ProcInfoMetrics() : MetricItem("proc_info") {}

  // Any function. Arguments: 0 process name (required), 1 attribute
  // ("vmsize" default), 2 type ("min" default, "max", "avg", "sum"), 3 user
  // (default: any). Answers the attribute as an integer, truncated.
  // Throws InvalidArgException "Wrong number of agruments.", "Unsupported
  // attribute", "Unsupported type"; ProcessingException "Failed to process
  // attribute...could not open or find process or user does not match." and
  // "Failed to get process attributes"; UnsupportedException "Command
  // unsupported." for the GUI object counts, which Linux does not have.
  ResultInfo* execute(const MetricCommand& command) override;

  // The group "proc"'s "num": the processes matching argument 0 (name) and
  // argument 1 (user), each empty or missing for any.
  static ResultInfo* num(const MetricCommand& command);

  // True and the account name of the process's user, else false.
  static bool GetProcessUsername(platform::ProcessHandle process, std::string& name);

  // The attribute (by its index in the table) folded by the type; -1.0 on
  // failure.
  static double getProcessAttribute(platform::ProcessHandle process, int attribute, int type,
                                    int count);
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_PROCINFOMETRICS_H_
