/*
 * Thin wrappers over the POSIX socket calls, plus a process-wide start flag. The wrappers hand
 * back the system's own result and leave the reason in errno, so a caller has to read lastError
 * before another call changes it. A static object at the end runs the start before main and clears
 * the flag at exit. The flag and the test peer address are atomics, so they are read and written
 * without a lock.
 */
#include "lib/win32/SocketOps.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "lib/Exception.h"

namespace quorvanta {

namespace {

std::atomic<bool> started(false);

// Network-order IPv4 address reported for accepted peers; 0 when not set.
std::atomic<uint32_t> acceptedPeerOverride(0);

// A write to a connection the peer has closed must fail, not end the process.
int ignoreBrokenPipe() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // Handing back the errno value, not -1, lets startupWith turn it into text.
  return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : errno;
}

}  // namespace

int SocketOps::lastError() { return errno; }

void SocketOps::closeSocket(int handle, bool listening) {
  if (listening) ::shutdown(handle, SHUT_RDWR);
  // Linux releases the descriptor even when close reports EINTR: never retry.
  ::close(handle);
}

ssize_t SocketOps::recv(int handle, void* buffer, size_t length, int flags) {
  return ::recv(handle, buffer, length, flags);
}

ssize_t SocketOps::send(int handle, const void* buffer, size_t length) {
  // MSG_NOSIGNAL suppresses the signal for this call alone, so a send to a closed peer fails with
  // EPIPE even if the start has not run.
  return ::send(handle, buffer, length, MSG_NOSIGNAL);
}

int SocketOps::openStreamSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int SocketOps::accept(int handle, sockaddr_in* peer) {
  socklen_t length = sizeof(*peer);
  // accept4 sets close-on-exec in the same step, leaving no gap in which a fork and exec in
  // another thread could inherit the descriptor.
  int accepted = ::accept4(handle, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
  uint32_t injected = acceptedPeerOverride.load();
  if (accepted >= 0 && injected != 0) peer->sin_addr.s_addr = injected;
  return accepted;
}

int SocketOps::wait(int handle, short events, int seconds, int microseconds, short* revents) {
  if (revents != nullptr) *revents = 0;
  if (seconds < 0 || microseconds < 0) {
    errno = EINVAL;
    return -1;
  }
  struct timespec timeout;
  // Whole seconds are carried out of the microseconds because ppoll rejects a tv_nsec of a billion
  // or more: 1 s and 2500000 us become 3 s and 500000000 ns.
  timeout.tv_sec = seconds + microseconds / 1000000;
  timeout.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  struct pollfd entry;
  entry.fd = handle;
  entry.events = events;
  entry.revents = 0;
  int rc = ::ppoll(&entry, 1, &timeout, nullptr);
  if (rc > 0 && (entry.revents & POLLNVAL) != 0) {
    errno = EBADF;  // As a readiness wait on a closed handle reports it.
    return -1;
  }
  if (rc > 0 && revents != nullptr) *revents = entry.revents;
  return rc;
}

void SocketOps::startup() { startupWith(ignoreBrokenPipe); }

void SocketOps::startupWith(StartFunction start) {
  if (started.load()) return;
  int error = start();
  if (error != 0) {
    std::string text = "Failed to start the socket library: ";
    text += std::strerror(error);
    throw SocketException(__FILE__, __LINE__, text.c_str(), 0);
  }
  // Set only after a successful start, so a failed one can be tried again.
  started.store(true);
}

void SocketOps::startOrExit(StartFunction start) {
  try {
    startupWith(start);
  } catch (const SocketException& e) {
    std::cerr << "Socket library start-up failed: " << e;
    // _Exit runs no destructors or exit handlers; static objects may be only partly constructed at
    // this point.
    std::_Exit(-1);
  }
}

void SocketOps::cleanup() { started.store(false); }

bool SocketOps::isStarted() { return started.load(); }

void SocketOps::setAcceptedPeerForTesting(const char* address) {
  in_addr parsed;
  if (address == nullptr || ::inet_pton(AF_INET, address, &parsed) != 1) {
    acceptedPeerOverride.store(0);
    return;
  }
  acceptedPeerOverride.store(parsed.s_addr);
}

namespace {

// Starts the socket library before main and cleans it up at exit.
class WinsockInitializer {
 public:
  WinsockInitializer() { SocketOps::startOrExit(ignoreBrokenPipe); }
  // Clears the flag only: SIGPIPE stays ignored.
  ~WinsockInitializer() { SocketOps::cleanup(); }
};

WinsockInitializer winsockInitializer;

}  // namespace

}  // namespace quorvanta
