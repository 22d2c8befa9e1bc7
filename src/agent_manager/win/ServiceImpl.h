#ifndef QUORVANTA_AGENT_MANAGER_WIN_SERVICEIMPL_H_
#define QUORVANTA_AGENT_MANAGER_WIN_SERVICEIMPL_H_

#include <string>

namespace quorvanta {

// The name in the dispatch table and the handler registration.
extern const char kServiceDispatchName[];
// The name and display name of the manager's service entry.
extern const char kServiceEntryName[];

// Runs the service control dispatcher; when the program was not started by
// the service controller, runs Service::run on the calling thread instead.
// Throws Exception "StartServiceCtrlDispatcher failed." on any other failure.
void startServiceDispatcher();

void serviceMain(int argc, char** argv);
// Reports running, runs Service::run, reports stopped.
void serviceBody();
void serviceControlHandler(int control);
bool reportServiceStatus(int state, int win32ExitCode, int waitHint);

// Create and delete the manager's entry; their texts go to standard output.
bool installService(const std::string& configFileName);
bool uninstallService();

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WIN_SERVICEIMPL_H_
