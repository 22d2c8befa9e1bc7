#ifndef QUORVANTA_PLATFORM_LISTENERCONNECTIONS_H_
#define QUORVANTA_PLATFORM_LISTENERCONNECTIONS_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SocketOwner.h"

namespace quorvanta {
namespace platform {

// One connection of a listening socket, as the host's socket table shows
// it: waiting in the accept queue, accepted, or half-open (the peer's SYN
// answered, its last ACK not come yet).
struct ListenerConnection {
  ConnectionEnds ends;
  // The cookie of this host's socket of the connection (what socketCookie
  // gives for its descriptor); 0 while half-open, when the socket that the
  // connection will have does not exist yet.
  uint64_t cookie;
};

// Every IPv4 TCP connection whose local end is the listening address and
// port (any local address when it is INADDR_ANY), in any state but
// listening and closed (a connection reset by its peer has left the
// table): one sock_diag dump. False, error naming the step and the system's
// text, when the dump fails. Any thread may call it; each thread keeps a
// query socket of its own.
bool listListenerConnections(const sockaddr_in& listening,
                             std::vector<ListenerConnection>* connections, std::string* error);

// The cookie of a socket (SO_COOKIE): unique to it since the host started.
// 0 when it cannot be read.
uint64_t socketCookie(int socket);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_LISTENERCONNECTIONS_H_
