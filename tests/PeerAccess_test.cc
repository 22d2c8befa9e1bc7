#include "lib/PeerAccess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ManagerProcess.h"
#include "OtherUser.h"
#include "SocketTestSupport.h"
#include "platform/SocketOwner.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

using platform::AddressLocality;
using platform::SocketOwner;

const unsigned kOwnUid = 1001;

TEST(DecidePeer, LocalSocketsByOwnerOtherPeersByServerList) {
  const SocketOwner own{SocketOwner::kFound, kOwnUid, ""};
  const SocketOwner root{SocketOwner::kFound, 0, ""};
  const SocketOwner stranger{SocketOwner::kFound, 1002, ""};
  const SocketOwner orphan{SocketOwner::kOrphaned, 0, "no longer held"};
  const SocketOwner none{SocketOwner::kNotFound, 0, "no such socket"};
  const SocketOwner failed{SocketOwner::kFailed, 0, "sock_diag query: Permission denied"};
  const AddressLocality local{AddressLocality::kLocal, ""};
  const AddressLocality remote{AddressLocality::kRemote, ""};
  const AddressLocality unknown{AddressLocality::kFailed, "route query: No buffer space"};
  // 10.0.0.1 and 192.0.2.9 stand for addresses of this host listed under
  // Server (a monitoring server on the same host, or one list for many).
  const std::vector<std::string> servers = {"10.0.0.1, 10.0.0.2", "192.0.2.9"};
  const char* const kUnknownOwner = "the owner of its local socket is unknown (";
  const struct {
    const char* address;
    SocketOwner owner;
    AddressLocality locality;
    bool allowed;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", own, remote, true, ""},
      {"127.0.0.1", root, remote, true, ""},
      {"127.3.4.5", stranger, remote, false, "its socket belongs to the local user 1002"},
      {"127.0.0.1", none, local, false, kUnknownOwner + std::string("no such socket)")},
      {"127.0.0.1", failed, local, false,
       kUnknownOwner + std::string("sock_diag query: Permission denied)")},
      // Another user on a listed address of this host who closed at once.
      {"10.0.0.1", orphan, local, false, kUnknownOwner + std::string("no longer held)")},
      {"192.0.2.9", none, local, false, kUnknownOwner + std::string("no such socket)")},
      {"192.0.2.9", failed, local, false,
       kUnknownOwner + std::string("sock_diag query: Permission denied)")},
      // Its socket is here, whatever the address says.
      {"10.0.0.2", orphan, remote, false, kUnknownOwner + std::string("no longer held)")},
      {"10.0.0.2", none, unknown, false,
       "whether its address is this host's is unknown (route query: No buffer space)"},
      {"10.0.0.1", stranger, local, false, "its socket belongs to the local user 1002"},
      {"198.51.100.4", root, local, true, ""},
      // Remote peers: the Server list.
      {"10.0.0.2", none, remote, true, ""},
      {"192.0.2.9", failed, remote, true, ""},
      {"10.0.0.20", none, remote, false, "it is not listed under Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + std::string(" ") + c.reason);
    PeerDecision decision = decidePeer(
        c.address, [&] { return c.owner; }, [&] { return c.locality; }, servers, kOwnUid);
    EXPECT_EQ(c.allowed, decision.allowed);
    EXPECT_EQ(c.reason, decision.reason);
  }
}

// The owner of the client end of connections accepted on a loopback socket.
class PeerSocketOwnerTest : public testing::LoopbackServerTest {
 protected:
  SocketOwner ownerOf(const Socket& accepted) {
    sockaddr_in local;
    EXPECT_EQ(0, accepted.getLocalSocketAddress(local));
    return platform::findPeerSocketOwner(accepted.getHandle(), local,
                                        accepted.getPeerSocketAddress());
  }
};

TEST_F(PeerSocketOwnerTest, FindsTheUserThatHoldsThePeerSocket) {
  std::unique_ptr<Socket> ours = acceptClient(nullptr);
  SocketOwner owner = ownerOf(*ours);
  EXPECT_EQ(SocketOwner::kFound, owner.status) << owner.detail;
  EXPECT_EQ(::geteuid(), owner.uid);
  EXPECT_TRUE(decideConnection(*ours, {}).allowed);
  // Given the listener's address: bound to one address, that is the
  // connection's own; bound to all, the connection is asked.
  sockaddr_in listening;
  ASSERT_EQ(0, server_.getLocalSocketAddress(listening));
  EXPECT_TRUE(decideConnection(*ours, listening, {}).allowed);
  sockaddr_in anyAddress = listening;
  anyAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_TRUE(decideConnection(*ours, anyAddress, {}).allowed);

  const int port = port_;
  OtherUserProcess other([port](const std::function<void()>& ready) {
    int fd = testing::connectRaw(port);
    if (fd < 0) return 1;
    ready();
    char byte;
    return static_cast<int>(::read(fd, &byte, 1));  // until the test ends the connection
  });
  ASSERT_TRUE(other.waitReady());
  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> theirs = server_.createAcceptedSocket();
  owner = ownerOf(*theirs);
  EXPECT_EQ(SocketOwner::kFound, owner.status) << owner.detail;
  EXPECT_EQ(kOtherUid, owner.uid);
  for (const PeerDecision& decision :
       {decideConnection(*theirs, {"127.0.0.1"}),
        decideConnection(*theirs, listening, {"127.0.0.1"})}) {
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ("its socket belongs to the local user " + std::to_string(kOtherUid),
              decision.reason);
  }
  theirs.reset();
  EXPECT_EQ(0, other.wait());
}

// A peer that closed its socket before the accept leaves an orphan whose
// owner the kernel reports as 0: it must not pass for root.
TEST_F(PeerSocketOwnerTest, ClosedOrUnknownPeerSocketHasNoOwner) {
  int client = -1;
  std::unique_ptr<Socket> accepted = acceptClient(&client);
  testing::sendRaw(client, "get_configuration\n");
  closeClient(client);
  EXPECT_EQ(SocketOwner::kOrphaned, ownerOf(*accepted).status);
  EXPECT_FALSE(decideConnection(*accepted, {"127.0.0.1"}).allowed);

  sockaddr_in local = loopbackAddress(port_);
  sockaddr_in nobody = loopbackAddress(testing::unusedPort());
  EXPECT_EQ(SocketOwner::kNotFound, platform::findPeerSocketOwner(-1, local, nobody).status);
  // A peer on the address and port of a listener of this host: the kernel
  // offers the listener (a root socket here) when no connection matches.
  const sockaddr_in listener = loopbackAddress(port_);
  EXPECT_EQ(SocketOwner::kNotFound, platform::findPeerSocketOwner(-1, nobody, listener).status);
}

// A client bound to 127.0.0.1:source and connected to 127.0.0.1:port; -1 on
// failure. Any socket may bind the same pair once it is free.
int connectFrom(int source, int port) {
  return quorvanta::connectFrom(loopbackAddress(source), port, true);
}

// Another user sends a request and resets the connection, which frees its
// address and port at once; a root client then connects from the same pair
// before the listener looks (a local poller given that port). The root socket
// has the ends of the connection accepted first but is not its peer.
TEST_F(PeerSocketOwnerTest, NewSocketOnTheEndsOfAResetPeerIsNotThePeer) {
  const int port = port_;
  // Held by this process (SO_REUSEADDR, never listening) until it ends, so
  // no other process is given the source port meanwhile.
  const int source = qvtest::freeLoopbackPort();
  OtherUserProcess other([port, source](const std::function<void()>&) {
    int fd = connectFrom(source, port);
    if (fd < 0) return 1;
    const std::string request = "get_configuration\n";
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
      return 2;
    }
    const linger reset = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(fd);
    return 0;
  });
  ASSERT_EQ(0, other.wait());
  const int rootClient = connectFrom(source, port_);
  ASSERT_GE(rootClient, 0);
  clients_.push_back(rootClient);

  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> theirs = server_.createAcceptedSocket();
  ASSERT_EQ(source, ntohs(theirs->getPeerSocketAddress().sin_port));
  const SocketOwner owner = ownerOf(*theirs);
  EXPECT_EQ(SocketOwner::kNotFound, owner.status) << owner.detail;
  EXPECT_FALSE(decideConnection(*theirs, {"127.0.0.1"}).allowed);
  // The root client's own connection, accepted next, is its.
  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> ours = server_.createAcceptedSocket();
  EXPECT_TRUE(decideConnection(*ours, {}).allowed);
}

// A client whose handshake has not ended (its SYN dropped by a full accept
// queue) is no accepted connection's peer, whatever its ends.
TEST(PeerSocketOwner, ConnectingSocketIsNoPeer) {
  int port = 0;
  const int listener = listenRaw(0, &port);
  ASSERT_GE(listener, 0);
  const int queued = connectRaw(port);  // fills the queue
  ASSERT_GE(queued, 0);
  const int connecting = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopbackAddress(port);
  ASSERT_NE(0, ::connect(connecting, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
  ASSERT_EQ(EINPROGRESS, errno);
  sockaddr_in from;
  socklen_t length = sizeof(from);
  ASSERT_EQ(0, ::getsockname(connecting, reinterpret_cast<sockaddr*>(&from), &length));
  EXPECT_EQ(SocketOwner::kNotFound, platform::findPeerSocketOwner(queued, to, from).status);
  ::close(connecting);
  ::close(queued);
  ::close(listener);
}

}  // namespace
}  // namespace quorvanta
