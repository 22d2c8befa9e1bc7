/*
 * Lists the TCP connections of a listening IPv4 address from a sock_diag dump on the calling
 * thread's channel. Each answer goes to addConnection, which filters by state, port and address
 * and appends what matches. The cookie stored there is the value socketCookie reads from a
 * descriptor, so comparing the two ties a table entry to an open socket.
 */
#include "platform/ListenerConnections.h"

#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/NetlinkQuery.h"
#include "platform/SockDiag.h"

namespace quorvanta {
namespace platform {

namespace {

// Both arguments are already in network byte order, as sock_diag delivers them, so nothing is
// swapped.
sockaddr_in addressOf(uint32_t address, uint16_t port) {
  sockaddr_in end = {};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = address;
  end.sin_port = port;
  return end;
}

// Adds the connection a dump message describes; false, with error, for a
// message that ends the dump in failure.
bool addConnection(const nlmsghdr& message, const sockaddr_in& listening,
                   std::vector<ListenerConnection>* connections, std::string* error) {
  int code = 0;
  const inet_diag_msg* entry = sockdiag::entryIn(message, &code);
  if (entry == nullptr) {
    *error = std::string("sock_diag dump: ") + std::strerror(code == ENOENT ? EIO : code);
    return false;
  }
  if (entry->idiag_state == TCP_LISTEN || entry->idiag_state == TCP_CLOSE ||
      entry->id.idiag_sport != listening.sin_port ||
      (listening.sin_addr.s_addr != htonl(INADDR_ANY) &&
       entry->id.idiag_src[0] != listening.sin_addr.s_addr)) {
    return true;
  }
  const bool halfOpen = entry->idiag_state == TCP_SYN_RECV;
  connections->push_back(
      ListenerConnection{{addressOf(entry->id.idiag_src[0], entry->id.idiag_sport),
                          addressOf(entry->id.idiag_dst[0], entry->id.idiag_dport)},
                         halfOpen ? 0 : sockdiag::cookieOf(*entry)});
  return true;
}

}  // namespace

bool listListenerConnections(const sockaddr_in& listening,
                             std::vector<ListenerConnection>* connections, std::string* error) {
  connections->clear();
  // The kernel passes over sockets on other local ports.
  sockdiag::Request message = sockdiag::tcpRequest(AF_INET, true, listening.sin_port, 0);
  bool failed = false;
  if (!sockdiag::threadChannel().exchange(
          &message.header,
          [&](const nlmsghdr& answer) {
            // After the first failure the short circuit ignores later messages, which keeps that
            // error text. Connections added before it stay in the list although the result is
            // false.
            failed = failed || !addConnection(answer, listening, connections, error);
          },
          error)) {
    *error = "sock_diag " + *error;
    return false;
  }
  return !failed;
}

uint64_t socketCookie(int socket) {
  uint64_t cookie = 0;
  socklen_t length = sizeof(cookie);
  if (::getsockopt(socket, SOL_SOCKET, SO_COOKIE, &cookie, &length) != 0) return 0;
  return cookie;
}

}  // namespace platform
}  // namespace quorvanta
