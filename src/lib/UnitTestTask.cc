/*
 * Replays requests over the network and records the answers. run() takes the listener's address
 * from the loaded configuration, then hands the requests to send() one after another, each with
 * its own TelnetClient. The lock covers only the write to the shared output, so a task waiting for
 * an answer does not hold up the others. An exception caught in run() is logged and ends the
 * task's remaining requests.
 */
#include "lib/UnitTestTask.h"

#include <atomic>

#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/ReplaySlots.h"
#include "lib/TelnetClient.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

// Atomic because tasks of parallel replays can be created and destroyed on different threads.
std::atomic<int> liveTaskCount(0);

const char* const kHashLine = "#######################################";

// Frees the task's slot however run ends.
class SlotRelease {
 public:
  // Borrows the pointer: the task's slots_ member keeps the object alive during run(). Null is
  // accepted and releases nothing.
  explicit SlotRelease(ReplaySlots* slots) : slots_(slots) {}
  ~SlotRelease() {
    if (slots_ != nullptr) slots_->release();
  }

 private:
  ReplaySlots* slots_;
};

}  // namespace

UnitTestTask::UnitTestTask(const std::vector<std::string>& requests,
                           const std::shared_ptr<ZThread::FastMutex>& lock,
                           const std::shared_ptr<platform::Descriptor>& output,
                           const std::shared_ptr<ReplaySlots>& slots)
    : requests_(requests), lock_(lock), output_(output), slots_(slots) {
  ++liveTaskCount;
}

UnitTestTask::~UnitTestTask() { --liveTaskCount; }

int UnitTestTask::liveTasks() { return liveTaskCount.load(); }

void UnitTestTask::run() {
  // Stands before the try block so that the early return for a missing or unloaded configuration
  // gives the slot back too, and a caught exception is logged before the release.
  SlotRelease release(slots_.get());
  try {
    ConfigurationFileAccess* store =
        ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
    if (store == nullptr || !store->isLoaded()) return;
    const uint16_t port = static_cast<uint16_t>(store->getIntOrDefault("ListenPort", "8042"));
    std::string host = store->getStringOrDefault("ListenIP", "");
    // An empty ListenIP means the listener takes every address: use loopback.
    if (host.empty()) host = "127.0.0.1";
    for (const std::string& request : requests_) send(host, port, request);
  } catch (const ZThread::Synchronization_Exception& e) {
    QV_LOG_DEBUG(kHashLine);
    QV_LOG_DEBUG("Exception caught : " << e.what());
    QV_LOG_DEBUG(kHashLine);
  } catch (const std::exception& e) {
    QV_LOG_ERROR("Request replay task failed: " << e.what());
  } catch (const Exception& e) {
    QV_LOG_ERROR("Request replay task failed: " << e.getMessage());
  }
}

void UnitTestTask::send(const std::string& host, uint16_t port, const std::string& request) {
  TelnetClient client;
  std::string response;
  // A request that fails to connect or gets no answer leaves no record, and run() goes on with the
  // next one.
  if (!client.connect(host, port) || !client.sendRequest(request, response)) return;
  const std::string record = "Request = [" + request + "], Response = [" + response + "]";
  // Held until send() returns, so records of parallel tasks cannot mix within the file.
  ZThread::Guard<ZThread::FastMutex> guard(*lock_);
  if (!output_->writeAll(record.data(), record.size())) {
    QV_LOG_ERROR("Failed to write the result of a replayed request.");
  }
}

}  // namespace quorvanta
