/*
 * Ties the process's one service object to two sides: a thread that sits in run, and another that
 * calls stop to release it. run starts the application on a thread of its own and waits on a
 * condition; stop cancels the application, waits until it reports so, and then sets the shared
 * flag that ends the wait.
 */
#include "agent_manager/Service.h"

#include <ctime>

#include "agent_manager/ServiceApp.h"
#include "agent_manager/win/ServiceImpl.h"
#include "lib/ServiceStartTime.h"
#include "platform/MonotonicSleeper.h"
#include "zthread/Guard.h"
#include "zthread/Thread.h"

namespace quorvanta {

ZThread::FastMutex& Service::stopMutex = *new ZThread::FastMutex();
// Must be defined after stopMutex, which it is built on: statics of one file are initialised in
// order.
ZThread::Condition& Service::stopCondition = *new ZThread::Condition(Service::stopMutex);
bool Service::stopRequested = false;

namespace {
const int kCancelPollMillis = 1000;
}

Service* Service::getInstance() {
  static Service* instance = new Service();
  return instance;
}

Service::Service()
    : state_(SERVICE_STATE_STOPPED),
      configuration_(nullptr),
      startTime_(static_cast<int64_t>(time(nullptr))) {
  setServiceStartTime(startTime_);
}

Service::~Service() {}

void Service::setApp(ServiceApp* app) { app_ = ZThread::CountedPtr<ServiceApp>(app); }

void Service::start() {
  state_ = SERVICE_STATE_STARTING;
  startServiceDispatcher();
}

void Service::run() {
  // The counted copy keeps the application alive here even if setApp replaces the member later.
  ZThread::CountedPtr<ServiceApp> app = app_;
  if (app) {
    ZThread::Thread thread(app);  // never joined
  }
  state_ = SERVICE_STATE_RUNNING;
  {
    // Testing the flag under the mutex before waiting means an earlier stop is not missed.
    ZThread::Guard<ZThread::FastMutex> guard(stopMutex);
    while (!stopRequested) stopCondition.wait();
  }
  state_ = SERVICE_STATE_STOPPED;
}

void Service::stop() {
  state_ = SERVICE_STATE_STOPPING;
  ZThread::CountedPtr<ServiceApp> app = app_;
  if (app) {
    app->cancel();
    platform::MonotonicSleeper sleeper;
    while (!app->isCanceled()) sleeper.sleepFor(kCancelPollMillis);
  }
  // Taken only after the polling, so setFailure and getFailure are not blocked meanwhile.
  ZThread::Guard<ZThread::FastMutex> guard(stopMutex);
  stopRequested = true;
  stopCondition.signal();
}

bool Service::install(const std::string& configFileName) {
  state_ = SERVICE_STATE_INSTALL;
  return installService(configFileName);
}

bool Service::uninstall() {
  state_ = SERVICE_STATE_UNINSTALL;
  return uninstallService();
}

void Service::setFailure(const std::string& reason) {
  ZThread::Guard<ZThread::FastMutex> guard(stopMutex);
  failure_ = reason;
}

std::string Service::getFailure() {
  ZThread::Guard<ZThread::FastMutex> guard(stopMutex);
  return failure_;
}

}  // namespace quorvanta
