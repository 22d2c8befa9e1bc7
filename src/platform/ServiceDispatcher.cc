/*
 * Runs a service's main function on a second thread while the calling thread waits for signals and
 * turns SIGTERM into the stop control. The environment variable names the entry, and one
 * process-wide Dispatch carries it to both threads. The dispatcher must therefore run before a
 * handler is registered or a status is set; without a Dispatch both are refused. Status reports go
 * straight into the service database.
 */
#include "platform/ServiceDispatcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"
#include "platform/ServiceStartMark.h"

namespace quorvanta {
namespace platform {

const char kServiceNameVariable[] = "QV_SERVICE_NAME";

namespace {

// Tells the dispatcher thread that the service main function has returned.
const int kMainEndedSignal = SIGUSR1;

// The one dispatched service of the process. Never destroyed: the service's
// threads may still report while the process exits.
struct Dispatch {
  std::string entryName;
  std::atomic<ServiceControlHandler> handler{nullptr};
  std::atomic<bool> mainEnded{false};
  pthread_t dispatcherThread;
  ServiceMainFunction serviceMain = nullptr;
};

Dispatch* dispatch = nullptr;

void* runServiceMain(void*) {
  std::string name = dispatch->entryName;
  // argv needs writable text, so it points into this thread's own copy of the name.
  char* argv[] = {&name[0], nullptr};
  dispatch->serviceMain(1, argv);
  // The flag must be set before the signal is sent; otherwise the dispatcher could wake, still see
  // false and wait again with no further signal to come.
  dispatch->mainEnded = true;
  pthread_kill(dispatch->dispatcherThread, kMainEndedSignal);
  return nullptr;
}

sigset_t dispatcherSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kMainEndedSignal);
  return signals;
}

}  // namespace

int startServiceCtrlDispatcher(const char* /*serviceName*/, ServiceMainFunction serviceMain) {
  const char* variable = getenv(kServiceNameVariable);
  // A Dispatch that already exists means a second call, which is refused as well.
  if (variable == nullptr || *variable == '\0' || dispatch != nullptr) {
    return kErrorFailedServiceControllerConnect;
  }
  std::string entryName = variable;
  unsetenv(kServiceNameVariable);  // not for the programs this one runs

  ServiceEntry entry;
  int error = ServiceDatabase().read(entryName, &entry);
  if (error == kErrorServiceDoesNotExist || error == kErrorInvalidName) {
    return kErrorFailedServiceControllerConnect;
  }
  if (error != 0) return error;

  sigset_t signals = dispatcherSignals();
  // Blocked before the thread is created, which inherits the mask: the signals then stay pending
  // for sigwait instead of taking their default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  dispatch = new Dispatch();
  // These fields must be filled before pthread_create, because runServiceMain reads them without a
  // lock.
  dispatch->entryName = entryName;
  dispatch->dispatcherThread = pthread_self();
  dispatch->serviceMain = serviceMain;

  pthread_t mainThread;
  error = pthread_create(&mainThread, nullptr, runServiceMain, nullptr);
  if (error != 0) return error;
  while (!dispatch->mainEnded) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    // Loaded once, so the pointer tested is the one called even if the service registers another
    // meanwhile.
    ServiceControlHandler handler = dispatch->handler;
    if (signal == SIGTERM && handler != nullptr) handler(kServiceControlStop);
  }
  pthread_join(mainThread, nullptr);
  return 0;
}

ServiceStatusHandle registerServiceCtrlHandler(const char* /*serviceName*/,
                                              ServiceControlHandler handler) {
  if (dispatch == nullptr) return 0;
  dispatch->handler = handler;
  return 1;
}

bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (handle == 0 || dispatch == nullptr) return false;
  ServiceStatusReport report;
  report.state = status.currentState;
  report.checkPoint = status.checkPoint;
  report.waitHint = status.waitHint;
  report.controlsAccepted = status.controlsAccepted;
  report.win32ExitCode = status.win32ExitCode;
  long pid = static_cast<long>(getpid());
  unsigned long long startTime = processStartTime(pid);
  bool allowed = false;
  // The check and the report share one hold of the lock, so no other start can take the entry in
  // between.
  int error = ServiceDatabase().updateIf(dispatch->entryName, [&](ServiceEntry& entry) {
    allowed = mayReport(entry, pid, startTime);
    if (!allowed) return false;
    entry.addReport(report);
    bool stopped = status.currentState == kServiceStopped;
    // A stopped service has no process. Otherwise the entry names this one, so its later reports
    // pass mayReport even after the state has left start-pending.
    entry.processId = stopped ? 0 : pid;
    entry.processStartTime = stopped ? 0 : startTime;
    return true;
  });
  return error == 0 && allowed;
}

}  // namespace platform
}  // namespace quorvanta
