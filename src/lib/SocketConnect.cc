// The outgoing-connection operations of Socket.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/LogManager.h"
#include "lib/SocketTimeouts.h"
#include "lib/win32/SocketOps.h"
#include "platform/SocketErrors.h"
#include "quorvanta/Socket.h"

namespace quorvanta {

namespace {

// False means that the text is not a valid IPv4 address, for instance with a part above 255.
// Family and port are filled in either way.
bool makeAddress(const std::string& dotted, uint16_t port, sockaddr_in* address) {
  std::memset(address, 0, sizeof(*address));
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  return ::inet_pton(AF_INET, dotted.c_str(), &address->sin_addr) == 1;
}

// One call that sets the flag and leaves the others alone.
bool setNonBlocking(int handle) {
  int on = 1;
  return ::ioctl(handle, FIONBIO, &on) == 0;
}

// The result of a finished non-blocking connect: 0 when it connected.
int pendingConnectError(int handle) {
  // Reading SO_ERROR also clears it, so the result has to be used from this one call.
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// 1500 gives 1 second and 500000 microseconds. 0 gives a zero timeval, which the socket options
// take as no limit.
timeval systemTimeout(int milliseconds) {
  timeval limit;
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  return limit;
}

}  // namespace

// Starts the connect without blocking and then waits for it up to the configured time-out. The
// channel stays non-blocking afterwards, and the time-outs stored here serve the WithTimeouts
// transfers.
int Socket::connect(const char* host, uint16_t port, int) {
  if (create() != 0) return -1;
  std::string dotted;
  if (resolveHost(host, dotted) != 0) return -1;
  sockaddr_in target;
  bool validAddress = makeAddress(dotted, port, &target);
  if (!setNonBlocking(channel_)) {
    QV_LOG_FATAL("Couldn't set socket to non-blocking.");
    return -1;
  }
  // An address that makeAddress refused is not tried; it takes the failure path below as EINVAL.
  int started = validAddress
                    ? ::connect(channel_, reinterpret_cast<sockaddr*>(&target), sizeof(target))
                    : -1;
  if (started != 0) {
    int error = validAddress ? SocketOps::lastError() : EINVAL;
    // On a non-blocking socket these two errors mean that the handshake is still running, so the
    // wait below decides.
    if (!platform::isWouldBlockError(error) && !platform::isInProgressError(error)) {
      QV_LOG_FATAL("Couldn't connect to socket");
      return -1;
    }
    QV_LOG_DEBUG("Connection may be in progress");
  }

  // The host goes in as the caller wrote it, since the lookup compares text: "localhost" gets the
  // general time-out even if it resolves to 127.0.0.1.
  int millis = configuredSocketTimeoutMillis(host);
  int seconds = 0;
  int microseconds = 0;
  splitTimeoutMillis(millis, seconds, microseconds);
  setTimeouts(seconds, microseconds);
  QV_LOG_DEBUG("connect - Select timeout set to " << static_cast<int64_t>(millis) * 1000
                                                  << " usec");

  short ready = 0;
  // A time-out returns 0 here and fails the test for POLLOUT further down, so it ends in the last
  // -1.
  int rc = SocketOps::wait(channel_, POLLIN | POLLOUT, seconds, microseconds, &ready);
  int error = SocketOps::lastError();
  QV_LOG_DEBUG("rc = " << rc << ", errno = " << error);
  if (rc < 0) {
    QV_LOG_ERROR("Couldn't select on socket.");
    return -1;
  }
  // A refused connect also reports writable here: only SO_ERROR tells.
  if (rc > 0 && (ready & POLLOUT) != 0 && pendingConnectError(channel_) == 0) {
    onOpen(channel_);
    return 0;
  }
  QV_LOG_ERROR("Couldn't FD_ISSET on socket.");
  return -1;
}

// The connect itself blocks for as long as the system lets it, because the configured time-out is
// applied only afterwards, to the transfers.
int Socket::connectBlocking(const char* host, uint16_t port) {
  if (create() != 0) return -1;
  std::string dotted;
  if (resolveHost(host, dotted) != 0) return -1;
  sockaddr_in target;
  if (!makeAddress(dotted, port, &target) ||
      ::connect(channel_, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    QV_LOG_FATAL("Failed to connect to host=" << host << " at port=" << port);
    return -1;
  }
  // Must come first: applySocketTimeouts uses the value stored here.
  applyConfiguredTimeout(host);
  applySocketTimeouts();
  onOpen(channel_);
  return 0;
}

// A null host counts as empty text and so gets the general time-out.
void Socket::applyConfiguredTimeout(const char* host) {
  configuredTimeout_ = configuredSocketTimeoutMillis(host != nullptr ? host : "");
}

int Socket::applySocketTimeouts() { return setSystemTimeouts(configuredTimeout_); }

// Once set, a blocking receive or send that runs out of time fails with a would-block error, which
// the transfers report as -1. If the receive limit cannot be set, the send limit is left alone.
int Socket::setSystemTimeouts(int milliseconds) {
  timeval limit = systemTimeout(milliseconds);
  if (::setsockopt(channel_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return -1;
  return setSystemSendTimeout(milliseconds);
}

int Socket::setSystemSendTimeout(int milliseconds) {
  timeval limit = systemTimeout(milliseconds);
  return ::setsockopt(channel_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 ? 0 : -1;
}

}  // namespace quorvanta
