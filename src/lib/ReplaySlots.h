#ifndef QUORVANTA_LIB_REPLAYSLOTS_H_
#define QUORVANTA_LIB_REPLAYSLOTS_H_

#include <condition_variable>
#include <mutex>

namespace quorvanta {

// The bound on the tasks of one request replay that run at once: acquire
// waits for a free slot, release frees one. Any thread may call either.
class ReplaySlots {
 public:
  explicit ReplaySlots(int slots) : free_(slots) {}

  void acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_REPLAYSLOTS_H_
