#ifndef QUORVANTA_PLATFORM_SERVICECONTROLLER_H_
#define QUORVANTA_PLATFORM_SERVICECONTROLLER_H_

#include <ostream>
#include <string>

#include "platform/ServiceDatabase.h"

namespace quorvanta {
namespace platform {

// The stand-in for the system's net command: starts and stops the services
// of the service database. Results are the net command's exit codes: 0 when
// done, 2 otherwise; the texts go to out.
class ServiceController {
 public:
  explicit ServiceController(const ServiceDatabase& database) : database_(database) {}

  // Launches the entry's command line as a detached process with
  // kServiceNameVariable set to the name, and waits until it reports running.
  int start(const std::string& name, std::ostream& out);

  // Delivers the stop control (SIGTERM) and waits until the process has ended.
  int stop(const std::string& name, std::ostream& out);

  // The service's current state as the service control manager reports it:
  // the state it recorded, or stopped when its process ended without saying
  // so. 0, or the database's error.
  int queryState(const std::string& name, int* state) const;

  // How long start and stop wait for the service.
  static const int kWaitMillis = 30000;

 private:
  int launch(const std::string& name, const ServiceEntry& entry);
  int awaitRunning(const std::string& name, long pid);
  void markStopped(const std::string& name);
  // "System error N has occurred." and its text, then the damaged entry's file.
  void reportSystemError(const std::string& name, int error, std::ostream& out) const;
  // For a failed read of the entry; returns the exit code.
  int reportMissing(const std::string& name, int error, std::ostream& out) const;

  ServiceDatabase database_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SERVICECONTROLLER_H_
