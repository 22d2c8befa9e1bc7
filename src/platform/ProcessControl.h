#ifndef QUORVANTA_PLATFORM_PROCESSCONTROL_H_
#define QUORVANTA_PLATFORM_PROCESSCONTROL_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// The full path of the running program (from /proc/self/exe): 0, or errno.
int ownProgramPath(std::string* path);

// The directory that holds the running program; "." when unknown.
std::string ownProgramDirectory();

// Every child this system starts begins clean: an empty signal mask, every
// signal at its default action (what this process blocks or ignores, such as
// SIGTERM in service mode and SIGPIPE always, does not pass on), standard
// input from /dev/null unless said otherwise, no descriptor beyond 0-2, and
// the open-file limit this program was started with.

// For a child between fork and exec: the mask emptied and every signal at its
// default action. Async-signal-safe.
void resetSignalsForExec();

// For a child between fork and exec: every descriptor above 2 closes on
// exec, and the open-file limit is the one the program started with (see
// raiseOpenFileLimit). Async-signal-safe.
void closeInheritedDescriptors();

// For a child between fork and exec: writes error to fd (the parent reads it
// as the launch's failure) and exits with 127. Async-signal-safe.
[[noreturn]] void exitWithError(int fd, int error);

// The pointers to the texts, null-terminated, as exec takes them: made
// before fork, since the child of a threaded process must not allocate.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

// For a child between fork and exec: waits for the go byte on fd, then
// closes it. The end of the pipe without it (the parent refused the start,
// or ended) ends the child with 127 before it runs anything.
// Async-signal-safe.
void awaitGoByte(int fd);

// Runs argv[0] (a path: no shell, no PATH search) with the given arguments
// and waits for it. Returns its exit code, or -1 when it cannot be started or
// ends through a signal. Standard output and error are inherited.
int runProgram(const std::vector<std::string>& argv);

// The same, with standard output and error kept in *output (the first
// maxOutputBytes bytes of them) instead of inherited. They go to an unnamed
// file, read once the program has ended, so a process it leaves behind
// holding them never makes the caller wait.
int runProgramWithOutput(const std::vector<std::string>& argv, size_t maxOutputBytes,
                         std::string* output);

// Runs the command line through /bin/sh -c in the current directory and
// waits, as system() does: the exit code, or -1 when it cannot be started or
// ends through a signal. Standard output and error are inherited.
int runShell(const std::string& command);

// Runs the command line as runShell does, but as the leader of a process
// group of its own. onStarted is called with its pid before the command
// runs; when it returns false the command is never run and the result is -1.
typedef std::function<bool(long)> StartHook;
int runShellInOwnGroup(const std::string& command, const StartHook& onStarted);

// Replaces how runShell runs command lines, for programs that must run none
// (fuzz programs); null restores the real way. Set it before other threads
// start.
typedef int (*ShellRunner)(const std::string& command);
void setShellRunnerForTesting(ShellRunner runner);

// Start time of a live process in clock ticks after boot; 0 when there is no
// such process, it has ended (a zombie), or its files cannot be read (it
// ended while they were read).
unsigned long long processStartTime(long pid);

// Sends the signal to pid only while it is the process that started at
// startTime. The check and the signal go through a pidfd, so they reach the
// same process even when the id is given to another between them. False
// when that process has ended (or never ran) or cannot be signalled.
bool signalProcess(long pid, unsigned long long startTime, int signal);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSCONTROL_H_
