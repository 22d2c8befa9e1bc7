#ifndef QUORVANTA_AGENT_MANAGER_WORKABLE_H_
#define QUORVANTA_AGENT_MANAGER_WORKABLE_H_

#include "zthread/Cancelable.h"
#include "zthread/Runnable.h"

namespace quorvanta {

// The base of the manager's long-running tasks: runnable on a thread of its
// own and cancellable from another one. The flag is free for subclasses.
class Workable : public ZThread::Runnable, public ZThread::Cancelable {
 public:
  Workable() : flag_(false) {}
  ~Workable() override;

  virtual void setFlag(bool flag) { flag_ = flag; }
  virtual bool getFlag() { return flag_; }

 private:
  bool flag_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_WORKABLE_H_
