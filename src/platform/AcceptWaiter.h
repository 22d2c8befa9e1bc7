#ifndef QUORVANTA_PLATFORM_ACCEPTWAITER_H_
#define QUORVANTA_PLATFORM_ACCEPTWAITER_H_

#include "platform/Descriptor.h"

namespace quorvanta {
namespace platform {

// Lets one of several threads sleep until a listening socket has a
// connection to accept. Each thread makes its own waiter. A new connection
// wakes one waiting thread, not all, and always the waiting thread whose
// waiter was made first: a lone client keeps being served by the same,
// warm thread instead of by whichever thread has slept longest.
class AcceptWaiter {
 public:
  explicit AcceptWaiter(int listening);

  // False when the waiter could not be made; wait() then returns at once.
  bool valid() const { return poll_.valid(); }

  // Sleeps until a connection may be pending (or the wait was interrupted).
  // Another thread may take the connection first: the caller's accept must
  // be able to wait or fail.
  void wait() const;

 private:
  Descriptor poll_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ACCEPTWAITER_H_
