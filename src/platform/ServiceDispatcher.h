#ifndef QUORVANTA_PLATFORM_SERVICEDISPATCHER_H_
#define QUORVANTA_PLATFORM_SERVICEDISPATCHER_H_

namespace quorvanta {
namespace platform {

// The stand-in controller (ServiceController) sets this variable to the
// entry's name when it launches a service; a process started any other way
// is not a service.
extern const char kServiceNameVariable[];

// The status record of a service, as the service control manager takes it.
struct ServiceStatus {
  int serviceType = 0;
  int currentState = 0;
  int controlsAccepted = 0;
  int win32ExitCode = 0;
  int serviceSpecificExitCode = 0;
  int checkPoint = 0;
  int waitHint = 0;
};

typedef void (*ServiceMainFunction)(int argc, char** argv);
typedef void (*ServiceControlHandler)(int control);
typedef long ServiceStatusHandle;  // 0: none

// When the controller launched this process: runs serviceMain on a thread of
// its own and delivers every SIGTERM to the registered handler as the stop
// control, on the calling thread, until serviceMain has returned; then 0.
// Otherwise kErrorFailedServiceControllerConnect, or errno when the service
// database cannot be read. Call before any other thread exists: it blocks
// SIGTERM for the threads created afterwards.
int startServiceCtrlDispatcher(const char* serviceName, ServiceMainFunction serviceMain);

// The status handle for setServiceStatus; 0 outside a dispatched service.
ServiceStatusHandle registerServiceCtrlHandler(const char* serviceName,
                                              ServiceControlHandler handler);

// Records the report (state, check point, wait hint, controls accepted, exit
// code) and the process id in the service's entry, when this process may
// report for it (mayReport: the process the entry names, or one of a start
// under way); otherwise the entry is left as it is and the result is false.
bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SERVICEDISPATCHER_H_
