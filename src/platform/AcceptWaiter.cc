/*
 * Holds one listening socket in an epoll set, so that a thread can block until it is readable.
 */
#include "platform/AcceptWaiter.h"

#include <sys/epoll.h>

namespace quorvanta {
namespace platform {

AcceptWaiter::AcceptWaiter(int listening) : poll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!poll_.valid()) return;
  epoll_event interest = {};
  interest.events = EPOLLIN | EPOLLEXCLUSIVE;
  // Without a registered socket, wait() would sleep with nothing to wake it.
  if (::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, listening, &interest) != 0) poll_.reset();
}

void AcceptWaiter::wait() const {
  if (!poll_.valid()) return;
  epoll_event ready;
  ::epoll_wait(poll_.get(), &ready, 1, -1);
}

}  // namespace platform
}  // namespace quorvanta
