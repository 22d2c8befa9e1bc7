#ifndef QUORVANTA_LIB_UNITTESTTASK_H_
#define QUORVANTA_LIB_UNITTESTTASK_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/Descriptor.h"
#include "zthread/FastMutex.h"
#include "zthread/Runnable.h"

namespace quorvanta {

class ReplaySlots;

// One line of a request replay: sends each of its requests to the agent's own
// listener (ListenIP, 127.0.0.1 when empty; ListenPort) with a TelnetClient
// and appends "Request = [<request>], Response = [<response>]" to the shared
// result file for each request that was answered. Runs on a thread of its
// own; the lock serialises the writes of all tasks of one replay, and the
// file is closed when its last owner lets go. The task holds one of the
// replay's slots until it ends.
class UnitTestTask : public ZThread::Runnable {
 public:
  UnitTestTask(const std::vector<std::string>& requests,
               const std::shared_ptr<ZThread::FastMutex>& lock,
               const std::shared_ptr<platform::Descriptor>& output,
               const std::shared_ptr<ReplaySlots>& slots);
  ~UnitTestTask() override;

  void run() override;

  // Tasks not yet destroyed, in this process.
  static int liveTasks();

 private:
  void send(const std::string& host, uint16_t port, const std::string& request);

  std::vector<std::string> requests_;
  std::shared_ptr<ZThread::FastMutex> lock_;
  std::shared_ptr<platform::Descriptor> output_;
  std::shared_ptr<ReplaySlots> slots_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_UNITTESTTASK_H_
