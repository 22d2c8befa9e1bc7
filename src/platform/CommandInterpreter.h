#ifndef QUORVANTA_PLATFORM_COMMANDINTERPRETER_H_
#define QUORVANTA_PLATFORM_COMMANDINTERPRETER_H_

#include <string>

namespace quorvanta {
namespace platform {

// The command line that runs the batch file as the one file given to the
// command interpreter: no character of the path starts another command.
std::string batchFileCommand(const std::string& path);

// Runs the command through the shell (runShell) in the current directory and
// waits; the exit code, or -1 when it could not be run or did not exit
// normally.
int runCommand(const std::string& command);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_COMMANDINTERPRETER_H_
