#include "agent_manager/AbstractExecution.h"

#include <exception>
#include <sstream>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"
#include "zthread/Thread.h"

namespace quorvanta {

AbstractExecution::AbstractExecution(int intervalMillis, const std::string& taskName)
    : interval_(intervalMillis),
      canceled_(false),
      runningText_("Running " + taskName),
      canceledText_(taskName + " was canceled."),
      exceptionText_(taskName + " caught exception: ") {}

AbstractExecution::~AbstractExecution() {
  if (!isCanceled()) cancel();
}

void AbstractExecution::run() {
  QV_LOG_INFO(runningText_);
  // An interruption ends the task as the design wants; anything else ends it
  // too, but never silently.
  try {
    while (!isCanceled()) {
      execute();
      if (isCanceled()) break;
      int interval = getInterval();
      ZThread::Thread::sleep(interval > 0 ? static_cast<unsigned long>(interval) : 0);
    }
  } catch (const ZThread::Synchronization_Exception& e) {
    logFailure(e.what());
  } catch (const Exception& e) {
    std::ostringstream text;
    text << e;
    logFailure(text.str());
  } catch (const std::exception& e) {
    logFailure(e.what());
  } catch (...) {
    logFailure("unknown exception");
  }
}

void AbstractExecution::logFailure(const std::string& what) {
  QV_LOG_ERROR(exceptionText_ << what);
}

void AbstractExecution::cancel() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  QV_LOG_INFO(canceledText_);
  canceled_ = true;
}

bool AbstractExecution::isCanceled() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  return canceled_;
}

}  // namespace quorvanta
