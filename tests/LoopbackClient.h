#ifndef QUORVANTA_TESTS_LOOPBACKCLIENT_H_
#define QUORVANTA_TESTS_LOOPBACKCLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace quorvanta {

// 127.0.0.1 at the port (0: a port of the system's choice when bound).
inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A client bound to the source and connected to 127.0.0.1:port; -1 on
// failure. With reuse, the source may be a pair another socket just freed.
inline int connectFrom(const sockaddr_in& source, int port, bool reuse = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in to = loopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1 at a port of the system's choice, stored in
// *port; -1 on failure.
inline int listenRaw(int backlog, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The ways a local client can reach an IPv4 listener that a plain lookup of
// its socket may miss.
struct ClientTrick {
  bool boundToDevice;  // SO_BINDTODEVICE "lo" (no privilege needed)
  bool mappedIPv6;     // an IPv6 socket to ::ffff:127.0.0.1, from ::ffff:source
};

// A client bound to the IPv4 source (port 0) and connected to
// 127.0.0.1:port in the way given; -1 on failure.
inline int connectWithTrick(const std::string& source, int port, ClientTrick trick) {
  const int family = trick.mappedIPv6 ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage from = {}, to = {};
  socklen_t length = sizeof(sockaddr_in);
  bool made = true;
  if (trick.mappedIPv6) {
    sockaddr_in6& from6 = reinterpret_cast<sockaddr_in6&>(from);
    sockaddr_in6& to6 = reinterpret_cast<sockaddr_in6&>(to);
    from6.sin6_family = to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(static_cast<uint16_t>(port));
    made = ::inet_pton(AF_INET6, ("::ffff:" + source).c_str(), &from6.sin6_addr) == 1 &&
           ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to6.sin6_addr) == 1;
    length = sizeof(sockaddr_in6);
  } else {
    sockaddr_in& from4 = reinterpret_cast<sockaddr_in&>(from);
    from4.sin_family = AF_INET;
    made = ::inet_pton(AF_INET, source.c_str(), &from4.sin_addr) == 1;
    reinterpret_cast<sockaddr_in&>(to) = loopbackAddress(port);
  }
  made = made && (!trick.boundToDevice ||
                  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) == 0) &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&from), length) == 0 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0;
  if (!made) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A blocking client connected to 127.0.0.1:port; -1 on failure.
inline int connectRaw(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A plain client on 127.0.0.1 built on the system calls alone, so that it
// logs nothing and sends exactly the bytes it is given.
class LoopbackClient {
 public:
  explicit LoopbackClient(int port) : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit = {20, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address = loopbackAddress(port);
    connected_ = ::connect(handle_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~LoopbackClient() { ::close(handle_); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }

  // How long a receive waits for the next byte (20 s unless set).
  void setSilenceLimit(int seconds) {
    timeval limit = {seconds, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(handle_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Whether the server has closed or reset the connection (a peek: what it
  // sent stays to be read).
  bool closedByPeer() {
    char byte;
    ssize_t n = ::recv(handle_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // Whether a byte (or the close) arrives within the time.
  bool receivesWithin(int millis) {
    pollfd entry = {handle_, POLLIN, 0};
    return ::poll(&entry, 1, millis) > 0;
  }

  // Ends the sending direction, as a peer that closes without a line feed.
  void closeSending() { ::shutdown(handle_, SHUT_WR); }

  // Everything the server sends until it closes (or 20 s of silence).
  std::string readToEnd() {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    // A child's exit signal interrupts a receive that has a time-out.
    while ((n = ::recv(handle_, buffer, sizeof(buffer), 0)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) bytes.append(buffer, n);
    }
    return bytes;
  }

  // One request and its whole answer.
  std::string exchange(const std::string& request) {
    send(request);
    closeSending();
    return readToEnd();
  }

 private:
  int handle_;
  bool connected_;
};

// A request frame: "QVRP", the type byte, the 64-bit little-endian length.
inline std::string frameHeader(char type, uint64_t length) {
  std::string header = "QVRP";
  header += type;
  for (int k = 0; k < 8; ++k) header += static_cast<char>((length >> (8 * k)) & 0xff);
  return header;
}

inline std::string frame(char type, const std::string& payload) {
  return frameHeader(type, payload.size()) + payload;
}

// The bytes of a framed answer to text: header with type 1, text, zero byte.
inline std::string framedAnswer(const std::string& text) {
  return frame(1, text) + std::string(1, '\0');
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_LOOPBACKCLIENT_H_
