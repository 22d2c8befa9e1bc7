#ifndef QUORVANTA_PLATFORM_SHELLCOMMAND_H_
#define QUORVANTA_PLATFORM_SHELLCOMMAND_H_

#include <cstddef>
#include <string>

namespace quorvanta {
namespace platform {

// Commands run as "/bin/sh -c <command>", the command handed over as one
// argument. The shell starts clean: standard input from /dev/null, no
// descriptor but 0, 1 and 2, an empty signal mask and every signal at its
// default action. Safe to call from several threads at once.

// How long a waited-for command may run and how much it may write.
struct ShellLimits {
  int timeoutMillis = 60000;
  size_t maxOutputBytes = 1 << 20;
};

enum class ShellStatus {
  kCompleted,       // the output ended (every holder of the pipe closed it)
  kTimedOut,        // still running, or its output still open, at the time limit
  kOutputTooLarge,  // wrote more than maxOutputBytes
  kPipeFailed,      // error holds the errno of the pipe
  kStartFailed,     // error holds the errno of fork or exec (EINVAL: a zero byte)
};

struct ShellRun {
  ShellStatus status = ShellStatus::kStartFailed;
  int error = 0;
  std::string output;  // standard output and standard error, as written
};

// Runs the command in a process group of its own with standard output and
// standard error on one pipe, and reads the pipe to its end. When the output
// ends while the shell still runs, the shell alone is killed (what it left in
// the background runs on). At the time limit or past the output limit the
// whole group is killed and the pipe is given up at once, even when a process
// outside the group still holds it. The shell is always reaped.
ShellRun runShell(const std::string& command, const ShellLimits& limits);

// Starts the command and returns without waiting: 0, or the errno of the
// failed start. Its output goes to /dev/null and it runs in a new session as
// a grandchild that init reaps, so it never becomes our zombie.
int startShellDetached(const std::string& command);

// The shell's command line as a log shows it: /bin/sh -c '<command>'.
std::string shellCommandLine(const std::string& command);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SHELLCOMMAND_H_
