#include "lib/MemoryGate.h"

namespace quorvanta {

namespace {

// Four texts of the largest size that the pattern functions read (64 MiB).
const int64_t kWholeFileTextLimit = int64_t{256} << 20;

}  // namespace

MemoryGate& MemoryGate::wholeFileTexts() {
  // Never destroyed: request threads may still use it at exit.
  static MemoryGate* gate = new MemoryGate(kWholeFileTextLimit);
  return *gate;
}

void MemoryGate::acquire(int64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  released_.wait(lock, [&] {
    return ticket == serving_ && (held_ == 0 || held_ + bytes <= limit_);
  });
  held_ += bytes;
  ++serving_;
  lock.unlock();
  released_.notify_all();  // the next in turn may fit too
}

void MemoryGate::release(int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  released_.notify_all();
}

int64_t MemoryGate::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

int MemoryGate::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(nextTicket_ - serving_);
}

}  // namespace quorvanta
