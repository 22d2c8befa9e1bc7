#ifndef QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_
#define QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_

#include <string>

#include "agent_manager/Workable.h"
#include "platform/MonotonicSleeper.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// A periodic task: execute one unit of work, sleep the interval, repeat until
// cancelled. Cancelling sets a flag, noticed at the next check, and ends a
// sleep at once. The sleep is measured on the monotonic clock, so a step of
// the system time does not stall the task; a ZThread interruption ends it
// as it ends ZThread::Thread::sleep.
class AbstractExecution : public Workable {
 public:
  AbstractExecution(int intervalMillis, const std::string& taskName);
  ~AbstractExecution() override;

  void run() override;

  // One unit of work.
  virtual void execute() = 0;
  // Milliseconds to sleep after a unit of work.
  virtual int getInterval() = 0;

  void cancel() override;
  bool isCanceled() override;

 protected:
  int interval_;

 private:
  void logFailure(const std::string& what);
  // Throws ZThread::Interrupted_Exception when the thread was interrupted
  // before or during the sleep.
  void sleepInterval(int millis);

  bool canceled_;
  const std::string runningText_;
  const std::string canceledText_;
  const std::string exceptionText_;
  ZThread::FastMutex lock_;
  platform::MonotonicSleeper sleeper_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_
