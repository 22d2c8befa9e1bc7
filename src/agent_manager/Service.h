#ifndef QUORVANTA_AGENT_MANAGER_SERVICE_H_
#define QUORVANTA_AGENT_MANAGER_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "zthread/Condition.h"
#include "zthread/CountedPtr.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

class ConfigurationFileAccess;
class ServiceApp;

enum ServiceState : int32_t {
  SERVICE_STATE_INSTALL = 0,
  SERVICE_STATE_STARTING = 1,
  SERVICE_STATE_RUNNING = 2,
  SERVICE_STATE_STOPPING = 3,
  SERVICE_STATE_STOPPED = 4,
  SERVICE_STATE_UNINSTALL = 5
};

// The process-wide service host: state, service application, configuration
// and start time; runs the application until it is told to stop.
class Service {
 public:
  // Created on first call, never destroyed.
  static Service* getInstance();
  virtual ~Service();

  void setConfiguration(ConfigurationFileAccess* configuration) { configuration_ = configuration; }
  ConfigurationFileAccess* getConfiguration() const { return configuration_; }

  // Takes the new application; the one held before is released.
  void setApp(ServiceApp* app);

  ServiceState getState() const { return state_; }
  // Whole seconds since 1970-01-01 UTC when the host was made.
  int64_t getStartTime() const { return startTime_; }

  // Runs the service under the stand-in controller, or as a console program.
  void start();
  // The service body: starts the application thread and waits for the stop.
  void run();
  // Cancels the application and releases run. Safe to call more than once,
  // and before run has begun to wait.
  void stop();

  bool install(const std::string& configFileName);
  bool uninstall();

  // Why the service stopped on its own (empty when it was told to stop).
  void setFailure(const std::string& reason);
  std::string getFailure();

 private:
  Service();

  // Never destroyed: threads may still use them while the process exits.
  static ZThread::FastMutex& stopMutex;
  static ZThread::Condition& stopCondition;
  static bool stopRequested;

  std::atomic<ServiceState> state_;
  ZThread::CountedPtr<ServiceApp> app_;
  ConfigurationFileAccess* configuration_;
  int64_t startTime_;
  std::string failure_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_SERVICE_H_
