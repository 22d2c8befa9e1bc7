#ifndef QUORVANTA_LIB_WIN32_METRICS_COMMANDRUNNER_H_
#define QUORVANTA_LIB_WIN32_METRICS_COMMANDRUNNER_H_

#include <string>

#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"
#include "platform/ShellCommand.h"

namespace quorvanta {

// Runs argument 0 of the command through the system's shell (/bin/sh -c,
// the command as one argument) and answers a new ResultInfo, owned by the
// caller. Argument 1 "nowait" starts the command, its output thrown away,
// and answers "OK" at once; any other mode waits and answers the output
// (standard output and standard error together), trimmed: blanks at the
// start, blanks, controls and DEL at the end (bytes from 128 up stay).
// Throws InvalidArgException "Agrument missing." without arguments, and
// ProcessingException "command returns no output" for empty output,
// "Command timed out." when the command still runs after the time limit
// (60 s), "Command output too large." past 1 MiB of output (both kill the
// command's whole process group), and with an empty message when the command
// cannot be started. Safe to call from several threads at once.
ResultInfo* runShellCommand(const MetricCommand& command);

// runShellCommand's output as text, trimmed of blanks; throws as it does.
std::string runRemoteCommand(const MetricCommand& command);

// Test seam: the limits of every later waited-for run.
void setCommandLimits(const platform::ShellLimits& limits);
platform::ShellLimits commandLimits();

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_COMMANDRUNNER_H_
