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
  // How long start and stop wait for the service.
  static const int kWaitMillis = 30000;
  // How long a program that a failed start ends has after SIGTERM before
  // SIGKILL.
  static const int kEndGraceMillis = 3000;
  // Test-only: milliseconds that replace kWaitMillis for a start when
  // quorvanta_net finds this variable set to a positive number.
  static constexpr const char* kTestStartWaitVariable = "QV_TEST_START_WAIT_MS";

  // startWaitMillis: how long a start waits for the running report.
  explicit ServiceController(const ServiceDatabase& database, int startWaitMillis = kWaitMillis)
      : database_(database), startWaitMillis_(startWaitMillis) {}

  // Marks the entry start-pending with the id of a new detached process,
  // then lets that process run the entry's command line with
  // kServiceNameVariable set to the name, and waits until it reports
  // running. A start that fails after the launch ends what it launched
  // (endProcessGroup) before the entry is marked stopped; a process whose
  // entry cannot be updated runs nothing.
  int start(const std::string& name, std::ostream& out);

  // Delivers the stop control (SIGTERM) and waits until the process has ended.
  int stop(const std::string& name, std::ostream& out);

  // The service's current state as the service control manager reports it:
  // the state it recorded, or stopped when its process ended without saying
  // so. 0, or the database's error.
  int queryState(const std::string& name, int* state) const;

 private:
  // The process a start launched: its id and start time.
  struct Launched {
    long pid = 0;
    unsigned long long startTime = 0;
  };

  int launch(const std::string& name, const ServiceEntry& entry, Launched* launched);
  int awaitRunning(const std::string& name, long pid);
  void markStopped(const std::string& name);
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
