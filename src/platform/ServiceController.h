#ifndef QUORVANTA_PLATFORM_SERVICECONTROLLER_H_
#define QUORVANTA_PLATFORM_SERVICECONTROLLER_H_

#include <ostream>
#include <string>

#include "platform/ProcessTree.h"
#include "platform/ServiceDatabase.h"
#include "platform/ServiceStartMark.h"

namespace quorvanta {
namespace platform {

// The stand-in for the system's net command: starts and stops the services
// of the service database. Results are the net command's exit codes: 0 when
// done, 2 otherwise; the texts go to out.
class ServiceController {
 public:
  // How long start and stop wait for the service.
  static const int kWaitMillis = 30000;
  // How long the processes that a failed start ends have after SIGTERM
  // before SIGKILL.
  static const int kEndGraceMillis = 3000;
  // Test-only: milliseconds that replace kWaitMillis for a start when
  // quorvanta_net finds this variable set to a positive number.
  static constexpr const char* kTestStartWaitVariable = "QV_TEST_START_WAIT_MS";

  // startWaitMillis: how long a start waits for the running report.
  explicit ServiceController(const ServiceDatabase& database, int startWaitMillis = kWaitMillis)
      : database_(database), startWaitMillis_(startWaitMillis) {}

  // Checks that the service neither runs nor has a start under way (one
  // whose starter, the process running it, still lives) and marks the entry
  // start-pending with this process as its starter, under one hold of the
  // lock; a start that finds either answers "The requested service has
  // already been started." and launches nothing. Then launches the entry's
  // command line as a ProcessTree, with kServiceNameVariable set to the
  // name; the entry names the new process before it may run its program.
  // The start succeeds when a process of the tree (the new process, or one
  // it made, also in a session of its own) reports itself running: state
  // running with its own id and start time. It fails when no process of the
  // tree is left first or the entry is stopped meanwhile (ECHILD), when
  // another start has taken the entry over (ECANCELED), or after the wait
  // (ETIMEDOUT); every process of the tree is then ended, and the entry is
  // marked stopped while it still holds this start's mark.
  // REQUIRES: SIGCHLD is not ignored in this process.
  int start(const std::string& name, std::ostream& out);

  // Delivers the stop control (SIGTERM) to the process that the entry names
  // and waits until it has ended; the entry is then marked stopped while it
  // still names that process.
  int stop(const std::string& name, std::ostream& out);

  // The service's current state as the service control manager reports it:
  // the state it recorded, or stopped when its process ended without saying
  // so. 0, or the database's error.
  int queryState(const std::string& name, int* state) const;

 private:
  int markPending(const std::string& name, const StartMark& mark, std::string* commandLine,
                  bool* busy);
  int launch(const std::string& name, const std::string& commandLine, const StartMark& mark,
             ProcessTree* tree);
  int nameLaunched(const std::string& name, const StartMark& mark, long launched);
  int awaitRunning(const std::string& name, const StartMark& mark, ProcessTree* tree);
  void endFailedStart(const std::string& name, const StartMark& mark);
  // Marks the entry stopped while it still names the process that seen names.
  void markStopped(const std::string& name, const ServiceEntry& seen);
  // "System error N has occurred." and its text, then the damaged entry's file.
  void reportSystemError(const std::string& name, int error, std::ostream& out) const;
  // For a failed read of the entry; returns the exit code.
  int reportMissing(const std::string& name, int error, std::ostream& out) const;

  ServiceDatabase database_;
  const int startWaitMillis_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SERVICECONTROLLER_H_
