#ifndef QUORVANTA_LIB_MEMORYGATE_H_
#define QUORVANTA_LIB_MEMORYGATE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorvanta {

// Bounds the bytes that requests hold at once: a request asks for the bytes
// it is about to hold and waits until they fit beside those already held.
// Requests are let in in the order they asked, so a large one is not
// starved by small ones; one larger than the limit still runs, alone.
// Thread-safe.
class MemoryGate {
 public:
  explicit MemoryGate(int64_t limit) : limit_(limit) {}
  MemoryGate(const MemoryGate&) = delete;
  MemoryGate& operator=(const MemoryGate&) = delete;

  // The gate of the file texts that the pattern functions hold whole.
  static MemoryGate& wholeFileTexts();

  // Waits until `bytes` fit, then holds them.
  void acquire(int64_t bytes);
  // Gives back bytes that acquire() held.
  void release(int64_t bytes);
  // Bytes held now, and the number of requests waiting to hold theirs.
  int64_t held();
  int waiting();

  // Holds bytes for its lifetime.
  class Hold {
   public:
    Hold(MemoryGate& gate, int64_t bytes) : gate_(gate), bytes_(bytes) { gate_.acquire(bytes_); }
    ~Hold() { gate_.release(bytes_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MemoryGate& gate_;
    const int64_t bytes_;
  };

 private:
  const int64_t limit_;
  int64_t held_ = 0;
  uint64_t nextTicket_ = 0;  // the turn of the next request to ask
  uint64_t serving_ = 0;     // the turn of the request let in next
  std::mutex mutex_;
  std::condition_variable released_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_MEMORYGATE_H_
