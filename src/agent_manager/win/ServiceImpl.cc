/*
 * Connects the Service singleton to the service controller and creates or deletes the manager's
 * service entry. The dispatcher is given serviceMain, which registers the control handler, reports
 * start pending and enters serviceBody; that stays in Service::run until the service ends. A stop
 * control arrives in serviceControlHandler, which reports stop pending and calls Service::stop,
 * while the final stopped report is left to serviceBody. The reports share one status record,
 * guarded by statusMutex. Installing and uninstalling work on the service database alone and touch
 * none of that state.
 */
#include "agent_manager/win/ServiceImpl.h"

#include <cstdio>

#include "agent_manager/Service.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"
#include "platform/ServiceDispatcher.h"
#include "zthread/FastMutex.h"
#include "zthread/Guard.h"

namespace quorvanta {

const char kServiceDispatchName[] = "Quorvanta Agent";
const char kServiceEntryName[] = "QuorvantaAgentManager";

namespace {

// Sent with the start pending report as the time, in milliseconds, that the start may take.
const int kStartWaitHintMillis = 3000;

// After a failure's own line: which file to mend when the entry is damaged.
void printDamageNote(const platform::ServiceDatabase& database) {
  std::string note = database.damageNote(kServiceEntryName);
  if (!note.empty()) printf("%s\n", note.c_str());
}

// The status record and its handle, one per process; reports come from the
// service main thread and the dispatcher thread, so they are serialised.
platform::ServiceStatus statusRecord;
// Stays 0 until serviceMain has registered the handler, so a status report makes sense only after
// that.
platform::ServiceStatusHandle statusHandle = 0;
int checkPoint = 1;
// Allocated and never deleted, so its destructor cannot run at process exit while another thread
// still uses it.
ZThread::FastMutex& statusMutex = *new ZThread::FastMutex();

}  // namespace

void startServiceDispatcher() {
  int error = platform::startServiceCtrlDispatcher(kServiceDispatchName, serviceMain);
  if (error == 0) return;
  // This one error means the program was not launched by the controller. The console path below
  // then calls run directly, without serviceMain, so no status is reported.
  if (error != platform::kErrorFailedServiceControllerConnect) {
    throw Exception(__FILE__, __LINE__, "StartServiceCtrlDispatcher failed.", error);
  }
  QV_LOG_ERROR("\n\n\t!!!ATTENTION!!! Quorvanta Agent Manager is running as a console "
               "application. !!!ATTENTION!!!\n");
  Service::getInstance()->run();
}

void serviceMain(int /*argc*/, char** /*argv*/) {
  platform::ServiceStatusHandle handle =
      platform::registerServiceCtrlHandler(kServiceDispatchName, serviceControlHandler);
  if (handle == 0) return;
  {
    // The block ends the lock before reportServiceStatus takes the same mutex. A FastMutex is not
    // recursive, so holding it across that call would deadlock.
    ZThread::Guard<ZThread::FastMutex> guard(statusMutex);
    statusHandle = handle;
    statusRecord.serviceType = platform::kServiceWin32OwnProcess;
    statusRecord.serviceSpecificExitCode = 0;
  }
  reportServiceStatus(platform::kServiceStartPending, 0, kStartWaitHintMillis);
  serviceBody();
}

void serviceBody() {
  reportServiceStatus(platform::kServiceRunning, 0, 0);
  Service::getInstance()->run();
  reportServiceStatus(platform::kServiceStopped, 0, 0);
}

void serviceControlHandler(int control) {
  if (control == platform::kServiceControlStop) {
    // Reported before stop() so that the controller sees the stop as under way while the service
    // winds down.
    reportServiceStatus(platform::kServiceStopPending, 0, 0);
    Service::getInstance()->stop();
    return;
  }
  int current;
  {
    ZThread::Guard<ZThread::FastMutex> guard(statusMutex);
    current = statusRecord.currentState;
  }
  // Any other control is answered by repeating the current state. The lock above is already
  // released, as this call takes it again.
  reportServiceStatus(current, 0, 0);
}

// Locks statusMutex itself, so callers must not hold it.
bool reportServiceStatus(int state, int win32ExitCode, int waitHint) {
  ZThread::Guard<ZThread::FastMutex> guard(statusMutex);
  statusRecord.currentState = state;
  statusRecord.win32ExitCode = win32ExitCode;
  statusRecord.waitHint = waitHint;
  // No stop is accepted while the start is pending; every other state accepts one.
  statusRecord.controlsAccepted =
      state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
  // Only pending states carry a progress number. A run with a single stop control reports start
  // pending with 1, running with 0, stop pending with 2 and stopped with 0.
  if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
    statusRecord.checkPoint = 0;
  } else {
    statusRecord.checkPoint = checkPoint++;
  }
  return platform::setServiceStatus(statusHandle, statusRecord);
}

bool installService(const std::string& configFileName) {
  printf("Entered install\n");
  std::string program;
  int error = platform::ownProgramPath(&program);
  if (error != 0) {
    printf("Cannot install service (%d)\n", error);
    return false;
  }
  platform::ServiceEntry entry;
  entry.name = kServiceEntryName;
  entry.displayName = kServiceEntryName;
  // Program and file are quoted so that a path with blanks stays one argument when the command
  // line is split. Without a file name "-c" is left out, and main falls back to its default path.
  entry.commandLine = platform::quoteArgument(program);
  if (!configFileName.empty()) entry.commandLine += " -c " + platform::quoteArgument(configFileName);

  platform::ServiceDatabase database;
  error = database.open();
  if (error != 0) {
    printf("OpenSCManager failed (%d)\n", error);
    return false;
  }
  error = database.create(entry);
  if (error != 0) {
    printf("CreateService failed (%d)\n", error);
    printDamageNote(database);
    return false;
  }
  printf("Service Quorvanta Agent Manager installed successfully\n");
  return true;
}

bool uninstallService() {
  platform::ServiceDatabase database;
  int error = database.open();
  if (error != 0) {
    printf("OpenSCManager failed (%d)\n", error);
    return false;
  }
  platform::ServiceEntry entry;
  // The entry's content is not used; reading it first lets a missing or damaged entry be reported
  // before any delete is tried.
  error = database.read(kServiceEntryName, &entry);
  if (error != 0) {
    printf("OpenService failed (%d)\n", error);
    printDamageNote(database);
    return false;
  }
  error = database.remove(kServiceEntryName);
  if (error == 0) {
    printf("Service Quorvanta Agent Manager deleted successfully\n");
  } else {
    printf("DeleteService Quorvanta Agent Manager failed (%d)\n", error);
  }
  return true;
}

}  // namespace quorvanta
