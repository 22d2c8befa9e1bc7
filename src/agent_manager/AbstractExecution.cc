/*
 * Repeats a unit of work on the thread that calls run() until cancel() is called or an exception
 * ends the loop. execute() and sleepInterval() alternate, and the flag is looked at before each of
 * them. cancel() and isCanceled() share lock_. The flag is never cleared, so a cancelled object
 * does no more work.
 */
#include "agent_manager/AbstractExecution.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <sstream>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"
#include "zthread/Thread.h"

namespace quorvanta {

namespace {

// How often a sleep looks for a ZThread interruption, which cannot wake it.
const int64_t kInterruptCheckMillis = 250;

}  // namespace

AbstractExecution::AbstractExecution(int intervalMillis, const std::string& taskName)
    : interval_(intervalMillis),
      canceled_(false),
      runningText_("Running " + taskName),
      canceledText_(taskName + " was canceled."),
      exceptionText_(taskName + " caught exception: ") {}

AbstractExecution::~AbstractExecution() {
  // Inside a destructor this resolves to this class's own cancel(), whatever a subclass overrides.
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
      sleepInterval(getInterval());
    }
  } catch (const ZThread::Synchronization_Exception& e) {
    // Interrupted_Exception derives from this type, so an interrupted sleep leaves the loop here.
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

// Waits in slices of at most 250 ms: an interval of 600 ends its slices at about 250, 500 and 600.
// A negative interval counts as zero.
void AbstractExecution::sleepInterval(int millis) {
  const int64_t deadline = platform::monotonicMillis() + std::max(millis, 0);
  for (;;) {
    if (ZThread::Thread::interrupted()) throw ZThread::Interrupted_Exception();
    int64_t now = platform::monotonicMillis();
    if (now >= deadline) return;
    if (!sleeper_.sleepUntil(std::min(deadline, now + kInterruptCheckMillis))) return;
  }
}

void AbstractExecution::logFailure(const std::string& what) {
  QV_LOG_ERROR(exceptionText_ << what);
}

void AbstractExecution::cancel() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  QV_LOG_INFO(canceledText_);
  // Set before the wake, so the loop that wakes finds the flag true.
  canceled_ = true;
  sleeper_.cancel();
}

bool AbstractExecution::isCanceled() {
  ZThread::Guard<ZThread::FastMutex> guard(lock_);
  return canceled_;
}

}  // namespace quorvanta
