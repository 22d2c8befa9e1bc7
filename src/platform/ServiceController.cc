/*
 * Starts, stops and queries services whose state lives in database entries that other processes
 * can change, so changes go through database_.updateIf, whose callback looks at the current entry
 * and returns false to leave it alone. A start claims the entry with its StartMark, launches a
 * process tree, records the process, then polls until a process of that tree reports running. Its
 * later updates check the mark first, so a start that lost the entry does not overwrite it. A stop
 * signals the recorded process and waits for it to go before marking the entry stopped.
 */
#include "platform/ServiceController.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceStartMark.h"

namespace quorvanta {
namespace platform {

namespace {

const int kPollMillis = 50;
const int kFailed = 2;

void sleepMillis(int millis) { usleep(static_cast<useconds_t>(millis) * 1000); }

// True while the entry's process is the one that the entry recorded.
bool processRuns(const ServiceEntry& entry) {
  // Process ids are reused, so the start time has to match as well; 0 in either field means that
  // no process is recorded.
  return entry.processId > 0 && entry.processStartTime != 0 &&
         processStartTime(entry.processId) == entry.processStartTime;
}

// A state left behind by a dead process does not count: an entry still saying kServiceRunning is
// inactive once its process is gone, so the service can be started again.
bool isActive(const ServiceEntry& entry) {
  return entry.state != kServiceStopped && processRuns(entry);
}

void setStopped(ServiceEntry& entry) {
  entry.state = kServiceStopped;
  entry.processId = 0;
  entry.processStartTime = 0;
}

// What a look at the entry during a start finds.
enum class Progress { kPending, kRunning, kStopped, kTakenOver };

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
  const StartMark mark = StartMark::ofThisProcess();
  std::string commandLine;
  bool busy = false;
  error = markPending(name, mark, &commandLine, &busy);
  if (busy) {
    out << "The requested service has already been started.\n";
    return kFailed;
  }
  out << "The " << name << " service is starting.\n";
  ProcessTree tree;
  // Each step runs only when the ones before it succeeded. On an error the tree ends before
  // endFailedStart looks at the entry, which would otherwise find the process alive and keep it
  // recorded.
  if (error == 0) error = launch(name, commandLine, mark, &tree);
  if (error == 0) error = awaitRunning(name, mark, &tree);
  if (error != 0) {
    tree.end(kEndGraceMillis);
    endFailedStart(name, mark);
    out << "The " << name << " service could not be started.\n";
    reportSystemError(name, error, out);
    return kFailed;
  }
  out << "The " << name << " service was started successfully.\n";
  return 0;
}

// The check and the mark under one hold of the lock, so of two starts at
// once only one launches.
int ServiceController::markPending(const std::string& name, const StartMark& mark,
                                   std::string* commandLine, bool* busy) {
  // Between this mark and nameLaunched the process id is 0, so isActive alone would miss a start
  // in progress; startUnderWay is asked as well.
  return database_.updateIf(name, [&](ServiceEntry& current) {
    *busy = isActive(current) || startUnderWay(current);
    if (*busy) return false;
    *commandLine = current.commandLine;
    current.state = kServiceStartPending;
    current.processId = 0;
    current.processStartTime = 0;
    setMark(current, mark);
    return true;
  });
}

int ServiceController::launch(const std::string& name, const std::string& commandLine,
                              const StartMark& mark, ProcessTree* tree) {
  std::vector<std::string> argv = splitCommandLine(commandLine);
  if (argv.empty()) return ENOENT;
  int hookError = 0;
  int error = tree->launch(argv, {{kServiceNameVariable, name}}, [&](long launched) {
    hookError = nameLaunched(name, mark, launched);
    return hookError == 0;
  });
  // When the hook refuses the process, its own error, such as ECANCELED for a lost mark, takes
  // precedence over what tree->launch returned.
  return hookError != 0 ? hookError : error;
}

// The entry names the new process before it may run its program, while the
// entry still holds this start's mark.
int ServiceController::nameLaunched(const std::string& name, const StartMark& mark,
                                    long launched) {
  unsigned long long startTime = processStartTime(launched);
  if (startTime == 0) return ESRCH;
  bool ours = false;
  int error = database_.updateIf(name, [&](ServiceEntry& current) {
    // The state is tested besides the mark because a stop during this gap sets the entry to
    // stopped without clearing the mark; the launch is then cancelled.
    ours = holdsMark(current, mark) && current.state == kServiceStartPending;
    if (!ours) return false;
    current.processId = launched;
    current.processStartTime = startTime;
    return true;
  });
  if (error != 0) return error;
  return ours ? 0 : ECANCELED;
}

// Polls the entry under the lock; a running report from a process of the
// tree ends the wait, and the start's mark goes in the same update.
int ServiceController::awaitRunning(const std::string& name, const StartMark& mark,
                                    ProcessTree* tree) {
  // Only the sleeps are counted, not the time spent on updates. With startWaitMillis_ at 200 the
  // entry is looked at after 0, 50, 100 and 150 ms of sleep, and ETIMEDOUT follows the fourth
  // sleep.
  for (int waited = 0; waited < startWaitMillis_; waited += kPollMillis) {
    Progress progress = Progress::kPending;
    int error = database_.updateIf(name, [&](ServiceEntry& current) {
      if (!holdsMark(current, mark)) {
        progress = Progress::kTakenOver;
      } else if (current.state == kServiceRunning &&
                 tree->holds(current.processId, current.processStartTime)) {
        progress = Progress::kRunning;
      } else if (current.state == kServiceStopped) {
        progress = Progress::kStopped;
      }
      if (progress != Progress::kRunning) return false;
      clearMark(current);
      return true;
    });
    if (error != 0) return error;
    if (progress == Progress::kRunning) return 0;
    if (progress == Progress::kTakenOver) return ECANCELED;
    // A tree that no longer runs cannot report running, so the wait ends at once instead of
    // lasting until the timeout.
    if (progress == Progress::kStopped || !tree->runs()) return ECHILD;
    sleepMillis(kPollMillis);
  }
  return ETIMEDOUT;
}

// After the tree has been ended. An entry that names a process that runs
// (one that outlived the end, or one that no start made) keeps it.
void ServiceController::endFailedStart(const std::string& name, const StartMark& mark) {
  database_.updateIf(name, [&](ServiceEntry& current) {
    if (!holdsMark(current, mark)) return false;
    clearMark(current);
    if (!processRuns(current)) setStopped(current);
    return true;
  });
}

// The entry is changed only while it names the process the caller saw; a newer start may have
// recorded another one since, and that one must stay.
void ServiceController::markStopped(const std::string& name, const ServiceEntry& seen) {
  database_.updateIf(name, [&](ServiceEntry& current) {
    if (current.processId != seen.processId ||
        current.processStartTime != seen.processStartTime) {
      return false;
    }
    setStopped(current);
    return true;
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
    // A stale state is corrected to stopped here, although the command still reports failure.
    if (entry.state != kServiceStopped) markStopped(name, entry);
    out << "The " << name << " service is not started.\n";
    return kFailed;
  }
  out << "The " << name << " service is stopping.\n";
  if (!signalProcess(entry.processId, entry.processStartTime, SIGTERM)) {
    out << "The " << name << " service could not be stopped.\n";
    return kFailed;
  }
  // This checks the process recorded in the entry read at the beginning, so a restart under a new
  // process cannot prolong the wait. The limit is tested only while the process still runs, so one
  // that exits during the last sleep counts as stopped.
  for (int waited = 0; processRuns(entry); waited += kPollMillis) {
    if (waited >= kWaitMillis) {
      out << "The " << name << " service could not be stopped.\n";
      return kFailed;
    }
    sleepMillis(kPollMillis);
  }
  markStopped(name, entry);
  out << "The " << name << " service was stopped successfully.\n";
  return 0;
}

}  // namespace platform
}  // namespace quorvanta
