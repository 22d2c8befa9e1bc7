/*
 * Runs a socket listener and a configuration watcher, and turns an exception that reaches run into
 * a stop of the whole service. runWorkers opens the socket first, registers each worker before
 * executing it, and then waits for them. addWorker and cancel share the worker list and the
 * cancelled flag under one mutex, so a worker is either cancelled through the list or turned away
 * at registration. Failures go through stopService to Service::stop, which in turn cancels the
 * application it holds.
 */
#include "agent_manager/ServiceApp.h"

#include <exception>
#include <sstream>

#include "agent_manager/AgentConfigRefresh.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/Listener.h"
#include "agent_manager/Service.h"
#include "agent_manager/UpgradeScriptRecord.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"
#include "zthread/ThreadedExecutor.h"

namespace quorvanta {

ZThread::FastMutex& ServiceApp::mutex = *new ZThread::FastMutex();

ServiceApp::ServiceApp(ConfigurationFileAccess* configuration)
    : canceled_(false), configuration_(configuration) {}

ServiceApp::~ServiceApp() {}

void ServiceApp::run() {
  // Nothing may leave the thread unseen: ZThread would swallow it.
  try {
    runWorkers();
  } catch (const Exception& e) {
    std::ostringstream text;
    text << e;
    stopService("Caught exception: " + text.str());
  } catch (const std::exception& e) {
    stopService(std::string("Caught exception: ") + e.what());
  } catch (const ZThread::Synchronization_Exception& e) {
    stopService(std::string("Caught exception: ") + e.what());
  } catch (...) {
    stopService("Caught unknown exception.");
  }
}

void ServiceApp::runWorkers() {
  QV_LOG_DEBUG("Starting Quorvanta Agent Manager service application.");
  ZThread::ThreadedExecutor executor;
  std::string address = configuration_->getStringOrDefault("ManagerIp", "");
  std::string portText = configuration_->getStringOrDefault("ManagerPort", "8044");
  // A setting that is present but empty also means 8044, instead of reaching stringToInt.
  int port = portText.empty() ? 8044 : stringToInt(portText);
  QV_LOG_DEBUG("Starting Quorvanta Agent Manager workers.");

  try {
    Listener::openSocket(port, address);
  } catch (const Exception& e) {
    // The service cannot work without the socket. One line with the address,
    // the port and the reason: the log's, and standard error's in console mode.
    std::ostringstream reason;
    reason << "Failed to open the listening socket on " << (address.empty() ? "0.0.0.0" : address)
           << " port [" << port << "]: " << e.getMessage() << ".";
    // Neither the factory nor a worker exists yet, so returning after this leaves nothing to
    // release.
    stopService(reason.str());
    return;
  }

  // Shared by both workers; it must outlive them.
  CommandProcessorFactory* factory = new CommandProcessorFactory(configuration_);
  ZThread::CountedPtr<Workable> listener(new Listener(factory));
  // Listed before it starts, so a cancel that arrives between the two calls still reaches it.
  if (addWorker(listener)) executor.execute(listener);
  ZThread::CountedPtr<Workable> watcher(new AgentConfigRefresh(factory));
  if (addWorker(watcher)) executor.execute(watcher);

  try {
    executor.wait();
  } catch (const ZThread::Interrupted_Exception& e) {
    QV_LOG_ERROR("Caught exception: " << e.what());
    executor.interrupt();
    return;  // the workers may still run: the factory stays
  }
  // Reached only when wait returned normally, that is, after the executed workers ended.
  delete factory;
}

bool ServiceApp::addWorker(ZThread::CountedPtr<Workable> worker) {
  ZThread::Guard<ZThread::FastMutex> guard(mutex);
  if (canceled_) {
    worker->cancel();
    return false;
  }
  workers_.push_back(worker);
  return true;
}

void ServiceApp::stopService(const std::string& reason) {
  QV_LOG_ERROR(reason);
  // Stored before stop releases Service::run, so the reason is already there for code that asks
  // for it afterwards.
  Service::getInstance()->setFailure(reason);
  Service::getInstance()->stop();
}

void ServiceApp::cancel() {
  ZThread::Guard<ZThread::FastMutex> guard(mutex);
  // The mutex is held during these calls and is not recursive, so a worker's cancel must not call
  // back into this object.
  for (ZThread::CountedPtr<Workable>& worker : workers_) worker->cancel();
  workers_.clear();
  // Set under the same lock as the loop, so isCanceled reports true only after every listed
  // worker's cancel has returned.
  canceled_ = true;
  QV_LOG_DEBUG("Quorvanta Agent Manager service thread was canceled.");
  long script = UpgradeScriptRecord::running();
  if (script != 0) {
    QV_LOG_WARN("Stopping while the upgrade script (process " << script
                                                             << ") runs: it is left running.");
  }
}

bool ServiceApp::isCanceled() {
  ZThread::Guard<ZThread::FastMutex> guard(mutex);
  return canceled_;
}

}  // namespace quorvanta
