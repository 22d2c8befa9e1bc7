// shaped_service: a service of the stand-in service database in one of the
// shapes that programs take, for the tests of starts.
//
//   shaped_service SHAPE REPORT PROGRAM [ARGUMENT...]
//
// SHAPE, what the launched process does:
//   foreground  reports itself, then becomes PROGRAM
//   exits       exits with 1 at once, reporting nothing
//   detaches    an ordinary daemon: forks, the child makes a session of its
//               own and forks again; the first process exits at once, and
//               the final one reports about 100 ms later, then becomes
//               PROGRAM
//   waits       the same daemon, but the first process exits only once the
//               final one has reported (the readiness handshake)
//   silent      the same daemon whose final process never reports
// REPORT, how the reporting process reports itself under the name in
// QV_SERVICE_NAME:
//   entry       writes state 4, its id and its start time into its entry
//   running     setServiceStatus with the running state, through the dispatcher
//   stopped     setServiceStatus with the stopped state, likewise
// A report that fails or is refused exits with 3 instead of running PROGRAM.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"
#include "platform/ServiceDispatcher.h"

namespace platform = quorvanta::platform;

namespace {

const int kReportFailed = 3;

int dispatchedState = platform::kServiceRunning;
bool dispatchedReportTaken = false;

void ignoreControl(int) {}

void reportThroughTheDispatcher(int, char**) {
  platform::ServiceStatusHandle handle = platform::registerServiceCtrlHandler("", ignoreControl);
  platform::ServiceStatus status;
  status.serviceType = platform::kServiceWin32OwnProcess;
  status.currentState = dispatchedState;
  status.controlsAccepted = platform::kServiceAcceptStop;
  dispatchedReportTaken = platform::setServiceStatus(handle, status);
}

bool reportInTheEntry() {
  const char* name = getenv(platform::kServiceNameVariable);
  if (name == nullptr) return false;
  long pid = static_cast<long>(getpid());
  unsigned long long startTime = platform::processStartTime(pid);
  return platform::ServiceDatabase().update(name, [&](platform::ServiceEntry& entry) {
    platform::ServiceStatusReport running;
    running.state = platform::kServiceRunning;
    running.controlsAccepted = platform::kServiceAcceptStop;
    entry.addReport(running);
    entry.processId = pid;
    entry.processStartTime = startTime;
  }) == 0;
}

bool report(const char* how) {
  if (strcmp(how, "entry") == 0) return reportInTheEntry();
  dispatchedState = strcmp(how, "stopped") == 0 ? platform::kServiceStopped
                                                 : platform::kServiceRunning;
  return platform::startServiceCtrlDispatcher("", reportThroughTheDispatcher) == 0 &&
         dispatchedReportTaken;
}

[[noreturn]] void become(char** program) {
  platform::resetSignalsForExec();  // the dispatcher leaves SIGTERM blocked
  execv(program[0], program);
  _exit(127);
}

// The final process of a daemon: a session of its own, below a parent that
// has ended. Returns in the first process.
void forkDaemon(const char* shape, const char* how, char** program, int readyFd) {
  if (fork() != 0) return;
  setsid();
  if (fork() != 0) _exit(0);
  if (strcmp(shape, "silent") == 0) become(program);
  if (strcmp(shape, "detaches") == 0) usleep(100 * 1000);
  if (!report(how)) _exit(kReportFailed);
  const char ready = 1;
  if (write(readyFd, &ready, 1) != 1) _exit(kReportFailed);
  become(program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* shape = argv[1];
  const char* how = argv[2];
  char** program = argv + 3;
  if (strcmp(shape, "exits") == 0) return 1;
  if (strcmp(shape, "foreground") == 0) {
    if (!report(how)) return kReportFailed;
    become(program);
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 2;
  forkDaemon(shape, how, program, ready[1]);
  close(ready[1]);
  if (strcmp(shape, "waits") != 0) return 0;
  char byte = 0;
  return read(ready[0], &byte, 1) == 1 ? 0 : 1;
}
