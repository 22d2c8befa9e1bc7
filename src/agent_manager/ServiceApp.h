#ifndef QUORVANTA_AGENT_MANAGER_SERVICEAPP_H_
#define QUORVANTA_AGENT_MANAGER_SERVICEAPP_H_

#include <list>
#include <string>

#include "agent_manager/Workable.h"
#include "zthread/CountedPtr.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

class ConfigurationFileAccess;

// The service application: opens the listening socket and runs the listener
// and the configuration watcher on threads of their own until cancelled.
class ServiceApp : public Workable {
 public:
  // The configuration stays its owner's.
  explicit ServiceApp(ConfigurationFileAccess* configuration);
  ~ServiceApp() override;

  void run() override;
  // Cancels every worker started so far, and those started later.
  void cancel() override;
  bool isCanceled() override;

 private:
  void runWorkers();
  // Adds the worker to the list and returns true, or cancels it and returns
  // false when the application is already cancelled.
  bool addWorker(ZThread::CountedPtr<Workable> worker);
  void stopService(const std::string& reason);

  // Never destroyed: worker threads may still use it at exit.
  static ZThread::FastMutex& mutex;

  bool canceled_;
  std::list<ZThread::CountedPtr<Workable> > workers_;
  ConfigurationFileAccess* configuration_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_SERVICEAPP_H_
