#include "platform/ServiceController.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDispatcher.h"

namespace quorvanta {
namespace platform {

namespace {

const int kPollMillis = 50;
const int kFailed = 2;

void sleepMillis(int millis) { usleep(static_cast<useconds_t>(millis) * 1000); }

// True while the entry's process is the one that the entry recorded.
bool processRuns(const ServiceEntry& entry) {
  return entry.processId > 0 && entry.processStartTime != 0 &&
         processStartTime(entry.processId) == entry.processStartTime;
}

bool isActive(const ServiceEntry& entry) {
  return entry.state != kServiceStopped && processRuns(entry);
}

}  // namespace

// A damaged entry is named after the system error, so it can be mended.
void ServiceController::reportSystemError(const std::string& name, int error,
                                          std::ostream& out) const {
  out << "System error " << error << " has occurred.\n" << strerror(error) << "\n";
  if (error != EBADMSG) return;
  std::string note = database_.damageNote(name);
  if (!note.empty()) out << note << "\n";
}

int ServiceController::reportMissing(const std::string& name, int error,
                                     std::ostream& out) const {
  if (error == kErrorServiceDoesNotExist || error == kErrorInvalidName) {
    out << "The service name is invalid.\n";
  } else {
    reportSystemError(name, error, out);
  }
  return kFailed;
}

int ServiceController::start(const std::string& name, std::ostream& out) {
  ServiceEntry entry;
  int error = database_.read(name, &entry);
  if (error != 0) return reportMissing(name, error, out);
  if (isActive(entry)) {
    out << "The requested service has already been started.\n";
    return kFailed;
  }
  out << "The " << name << " service is starting.\n";
  Launched launched;
  error = launch(name, entry, &launched);
  if (error != 0) {
    endProcessGroup(launched.pid, launched.startTime, kEndGraceMillis);
    markStopped(name);
    out << "The " << name << " service could not be started.\n";
    reportSystemError(name, error, out);
    return kFailed;
  }
  out << "The " << name << " service was started successfully.\n";
  return 0;
}

// The entry names the new process before the process may run its program.
int ServiceController::launch(const std::string& name, const ServiceEntry& entry,
                              Launched* launched) {
  std::vector<std::string> argv = splitCommandLine(entry.commandLine);
  if (argv.empty()) return ENOENT;
  long pid = 0;
  int updateError = 0;
  int error = launchDetached(
      argv, {{kServiceNameVariable, name}},
      [&](long started) {
        launched->pid = started;
        launched->startTime = processStartTime(started);
        if (launched->startTime == 0) {
          updateError = ESRCH;
          return false;
        }
        updateError = database_.update(name, [&](ServiceEntry& current) {
          current.state = kServiceStartPending;
          current.processId = started;
          current.processStartTime = launched->startTime;
        });
        return updateError == 0;
      },
      &pid);
  if (updateError != 0) return updateError;
  if (error != 0) return error;
  return awaitRunning(name, pid);
}

// Waits for the running report; ETIMEDOUT when it does not come, ECHILD when
// the process stops or ends first.
int ServiceController::awaitRunning(const std::string& name, long pid) {
  for (int waited = 0; waited < startWaitMillis_; waited += kPollMillis) {
    ServiceEntry entry;
    int error = database_.read(name, &entry);
    if (error != 0) return error;
    if (entry.state == kServiceRunning && entry.processId == pid) return 0;
    if (entry.state == kServiceStopped || !processRuns(entry)) return ECHILD;
    sleepMillis(kPollMillis);
  }
  return ETIMEDOUT;
}

void ServiceController::markStopped(const std::string& name) {
  database_.update(name, [](ServiceEntry& entry) {
    entry.state = kServiceStopped;
    entry.processId = 0;
    entry.processStartTime = 0;
  });
}

int ServiceController::queryState(const std::string& name, int* state) const {
  ServiceEntry entry;
  int error = database_.read(name, &entry);
  if (error != 0) return error;
  *state = entry.state == kServiceStopped || processRuns(entry) ? entry.state : kServiceStopped;
  return 0;
}

int ServiceController::stop(const std::string& name, std::ostream& out) {
  ServiceEntry entry;
  int error = database_.read(name, &entry);
  if (error != 0) return reportMissing(name, error, out);
  if (!isActive(entry)) {
    if (entry.state != kServiceStopped) markStopped(name);
    out << "The " << name << " service is not started.\n";
    return kFailed;
  }
  out << "The " << name << " service is stopping.\n";
  if (kill(static_cast<pid_t>(entry.processId), SIGTERM) != 0) {
    out << "The " << name << " service could not be stopped.\n";
    return kFailed;
  }
  for (int waited = 0; processRuns(entry); waited += kPollMillis) {
    if (waited >= kWaitMillis) {
      out << "The " << name << " service could not be stopped.\n";
      return kFailed;
    }
    sleepMillis(kPollMillis);
  }
  markStopped(name);
  out << "The " << name << " service was stopped successfully.\n";
  return 0;
}

}  // namespace platform
}  // namespace quorvanta
