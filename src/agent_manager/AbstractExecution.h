#ifndef QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_
#define QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_

#include <string>

#include "agent_manager/Workable.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// A periodic task: execute one unit of work, sleep the interval, repeat until
// cancelled. Cancelling only sets a flag, noticed at the next check.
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

  bool canceled_;
  const std::string runningText_;
  const std::string canceledText_;
  const std::string exceptionText_;
  ZThread::FastMutex lock_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_ABSTRACTEXECUTION_H_
