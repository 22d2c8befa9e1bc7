#ifndef QUORVANTA_PLATFORM_PROCESSCONTROL_H_
#define QUORVANTA_PLATFORM_PROCESSCONTROL_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvanta {
namespace platform {

// The full path of the running program (from /proc/self/exe): 0, or errno.
int ownProgramPath(std::string* path);

// The directory that holds the running program; "." when unknown.
std::string ownProgramDirectory();

// Runs argv[0] (a path: no shell, no PATH search) with the given arguments
// and waits for it. Returns its exit code, or -1 when it cannot be started or
// ends through a signal. The child inherits no descriptor but 0, 1 and 2.
int runProgram(const std::vector<std::string>& argv);

// Start time of a live process in clock ticks after boot; 0 when there is no
// such process or it has ended (a zombie).
unsigned long long processStartTime(long pid);

typedef std::vector<std::pair<std::string, std::string> > EnvironmentChanges;

// Launches argv[0] as a detached process: a new session, working directory
// "/", standard streams on /dev/null, no other inherited descriptor, our
// environment with the given variables set. The new process waits until
// onLaunched has been called with its id, then runs the program. Returns 0
// with *pid set, or the errno of the failed launch.
int launchDetached(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                   const std::function<void(long)>& onLaunched, long* pid);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSCONTROL_H_
