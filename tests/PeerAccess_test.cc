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
using platform::ConnectionOrigin;
using platform::SocketOwner;

const unsigned kOwnUid = 1001;

// Each row also says how often each lookup may be made: the quick owner
// lookup, the search (dumps), the locality of the address, its history.
TEST(DecidePeer, LocalSocketsByOwnerOtherPeersByServerList) {
  const SocketOwner own{SocketOwner::kFound, kOwnUid, ""};
  const SocketOwner root{SocketOwner::kFound, 0, ""};
  const SocketOwner stranger{SocketOwner::kFound, 1002, ""};
  const SocketOwner orphan{SocketOwner::kOrphaned, 0, "no longer held"};
  const SocketOwner none{SocketOwner::kNotFound, 0, "no such socket"};
  const SocketOwner reset{SocketOwner::kReset, 0, "reset by its peer"};
  const SocketOwner gone{SocketOwner::kGone, 0, "closed, not on this host"};
  const SocketOwner failed{SocketOwner::kFailed, 0, "sock_diag query: Permission denied"};
  const AddressLocality local{AddressLocality::kLocal, ""};
  const AddressLocality remote{AddressLocality::kRemote, ""};
  const AddressLocality unknown{AddressLocality::kFailed, "route query: No buffer space"};
  const ConnectionOrigin fromElsewhere{ConnectionOrigin::kRemote, none, ""};
  const ConnectionOrigin uncertain{ConnectionOrigin::kUncertain, none, "notices lost"};
  auto madeWhileLocal = [](const SocketOwner& owner) {
    return ConnectionOrigin{ConnectionOrigin::kMadeWhileLocal, owner, ""};
  };
  // 10.0.0.1 and 192.0.2.9 stand for addresses of this host listed under
  // Server (a monitoring server on the same host, or one list for many).
  const std::vector<std::string> servers = {"10.0.0.1, 10.0.0.2", "192.0.2.9"};
  const std::string kUnknownOwner = "the owner of its local socket is unknown (";
  const std::string kLeftAfter =
      "its address left this host after it connected, and the owner of its local socket is "
      "unknown (";
  const std::string kMaybeLocal =
      "it may have connected from an address of this host (notices lost), and the owner of its "
      "socket is unknown (";
  const struct {
    const char* address;
    SocketOwner owner;     // what the quick lookup finds
    SocketOwner searched;  // what the search finds
    AddressLocality locality;
    ConnectionOrigin origin;
    bool allowed;
    std::string reason;
    int lookups, searches, localityAsks, originAsks;
  } cases[] = {
      // Local sockets: one lookup decides.
      {"127.0.0.1", own, none, remote, fromElsewhere, true, "", 1, 0, 0, 0},
      {"127.0.0.1", root, none, remote, fromElsewhere, true, "", 1, 0, 0, 0},
      {"127.3.4.5", stranger, none, remote, fromElsewhere, false,
       "its socket belongs to the local user 1002", 1, 0, 0, 0},
      {"10.0.0.1", stranger, none, local, fromElsewhere, false,
       "its socket belongs to the local user 1002", 1, 0, 0, 0},
      {"198.51.100.4", root, none, local, fromElsewhere, true, "", 1, 0, 0, 0},
      {"127.0.0.1", none, none, local, fromElsewhere, false, kUnknownOwner + "no such socket)", 1,
       0, 0, 0},
      {"127.0.0.1", failed, none, local, fromElsewhere, false,
       kUnknownOwner + "sock_diag query: Permission denied)", 1, 0, 0, 0},
      // Another user on a listed address of this host who closed at once,
      // or reset the connection.
      {"10.0.0.1", orphan, none, local, fromElsewhere, false, kUnknownOwner + "no longer held)", 1,
       0, 0, 0},
      {"10.0.0.2", orphan, none, remote, fromElsewhere, false, kUnknownOwner + "no longer held)", 1,
       0, 0, 0},
      {"10.0.0.1", reset, none, remote, fromElsewhere, false,
       "it reset the connection before it was looked at", 1, 0, 0, 0},
      {"10.0.0.20", reset, none, remote, fromElsewhere, false,
       "it reset the connection before it was looked at", 1, 0, 0, 0},
      // An address of this host now, the socket not found at once: one bound
      // to a device is found by the search, on a listed address only.
      {"192.0.2.9", none, stranger, local, fromElsewhere, false,
       "its socket belongs to the local user 1002", 1, 1, 1, 0},
      {"192.0.2.9", none, root, local, fromElsewhere, true, "", 1, 1, 1, 0},
      {"192.0.2.9", none, orphan, local, fromElsewhere, false, kUnknownOwner + "no longer held)", 1,
       1, 1, 0},
      {"192.0.2.9", none, gone, local, fromElsewhere, false,
       kUnknownOwner + "closed, not on this host)", 1, 1, 1, 0},
      {"192.0.2.9", none, none, local, fromElsewhere, false, kUnknownOwner + "no such socket)", 1,
       1, 1, 0},
      {"10.0.0.20", none, none, local, fromElsewhere, false, kUnknownOwner + "no such socket)", 1,
       0, 1, 0},
      {"192.0.2.9", failed, none, local, fromElsewhere, false,
       kUnknownOwner + "sock_diag query: Permission denied)", 1, 0, 1, 0},
      {"10.0.0.2", none, none, unknown, fromElsewhere, false,
       "whether its address is this host's is unknown (route query: No buffer space)", 1, 0, 1, 0},
      // Remote peers: the Server list, never a search, whether they have
      // closed their side or not.
      {"10.0.0.2", none, gone, remote, fromElsewhere, true, "", 1, 0, 1, 1},
      {"10.0.0.20", none, none, remote, fromElsewhere, false, "it is not listed under Server", 1, 0,
       1, 1},
      {"192.0.2.9", failed, none, remote, fromElsewhere, true, "", 1, 0, 1, 1},
      // Made while the address was this host's: the owner noted when it left.
      {"192.0.2.9", none, none, remote, madeWhileLocal(stranger), false,
       "its socket belongs to the local user 1002", 1, 0, 1, 1},
      {"10.0.0.20", none, none, remote, madeWhileLocal(root), true, "", 1, 0, 1, 1},
      {"192.0.2.9", none, root, remote, madeWhileLocal(none), false, kLeftAfter + "no such socket)",
       1, 0, 1, 1},
      {"192.0.2.9", none, none, remote, madeWhileLocal(orphan), false,
       kLeftAfter + "no longer held)", 1, 0, 1, 1},
      // The history cannot tell: a listed peer is searched for.
      {"192.0.2.9", none, root, remote, uncertain, true, "", 1, 1, 1, 1},
      {"192.0.2.9", none, stranger, remote, uncertain, false,
       "its socket belongs to the local user 1002", 1, 1, 1, 1},
      {"192.0.2.9", none, none, remote, uncertain, true, "", 1, 1, 1, 1},
      {"192.0.2.9", none, gone, remote, uncertain, false, kMaybeLocal + "closed, not on this host)",
       1, 1, 1, 1},
      {"192.0.2.9", none, reset, remote, uncertain, false, kMaybeLocal + "reset by its peer)", 1, 1,
       1, 1},
      {"192.0.2.9", none, failed, remote, uncertain, false,
       kMaybeLocal + "sock_diag query: Permission denied)", 1, 1, 1, 1},
      {"10.0.0.20", none, root, remote, uncertain, false, "it is not listed under Server", 1, 0, 1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + std::string(" ") + c.reason);
    int lookups = 0, searches = 0, localityAsks = 0, originAsks = 0;
    const PeerLookups asked{[&] {
                              ++lookups;
                              return c.owner;
                            },
                            [&] {
                              ++searches;
                              return c.searched;
                            },
                            [&] {
                              ++localityAsks;
                              return c.locality;
                            },
                            [&] {
                              ++originAsks;
                              return c.origin;
                            }};
    PeerDecision decision = decidePeer(c.address, asked, servers, kOwnUid);
    EXPECT_EQ(c.allowed, decision.allowed);
    EXPECT_EQ(c.reason, decision.reason);
    EXPECT_EQ(c.lookups, lookups);
    EXPECT_EQ(c.searches, searches);
    EXPECT_EQ(c.localityAsks, localityAsks);
    EXPECT_EQ(c.originAsks, originAsks);
  }
}

// The owner of the client end of connections accepted on a loopback socket.
class PeerSocketOwnerTest : public testing::LoopbackServerTest {
 protected:
  platform::AddressHistory history_;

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
  EXPECT_TRUE(decideConnection(*ours, {}, history_).allowed);
  // Given the listener's address: bound to one address, that is the
  // connection's own; bound to all, the connection is asked.
  sockaddr_in listening;
  ASSERT_EQ(0, server_.getLocalSocketAddress(listening));
  EXPECT_TRUE(decideConnection(*ours, listening, {}, history_).allowed);
  sockaddr_in anyAddress = listening;
  anyAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_TRUE(decideConnection(*ours, anyAddress, {}, history_).allowed);
}

// Another user's sockets, also those that the quick lookup misses or
// misread: one bound to a device (not found), an IPv6 one connected through
// the IPv4-mapped addresses (found in the mapped form). The search finds
// every one.
TEST_F(PeerSocketOwnerTest, FindsAnotherUsersSocketHoweverItConnects) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6";
  ::close(probe);
  const struct {
    const char* what;
    ClientTrick trick;
    SocketOwner::Status quick;
  } cases[] = {
      {"plain", {false, false}, SocketOwner::kFound},
      {"bound to a device", {true, false}, SocketOwner::kNotFound},
      {"IPv6, mapped", {false, true}, SocketOwner::kFound},
      {"IPv6, mapped, bound to a device", {true, true}, SocketOwner::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = port_;
    const ClientTrick trick = c.trick;
    OtherUserProcess other([port, trick](const std::function<void()>& ready) {
      int fd = connectWithTrick("127.0.0.1", port, trick);
      if (fd < 0) return 1;
      ready();
      char byte;
      return static_cast<int>(::read(fd, &byte, 1));  // until the test ends the connection
    });
    ASSERT_TRUE(other.waitReady());
    ASSERT_EQ(0, server_.accept());
    std::unique_ptr<Socket> theirs = server_.createAcceptedSocket();
    sockaddr_in local;
    ASSERT_EQ(0, theirs->getLocalSocketAddress(local));
    const sockaddr_in peer = theirs->getPeerSocketAddress();
    const SocketOwner quick = platform::findPeerSocketOwner(theirs->getHandle(), local, peer);
    EXPECT_EQ(c.quick, quick.status) << quick.detail;
    const SocketOwner searched = platform::searchPeerSocketOwner(theirs->getHandle(), local, peer);
    EXPECT_EQ(SocketOwner::kFound, searched.status) << searched.detail;
    EXPECT_EQ(kOtherUid, searched.uid);
    sockaddr_in listening;
    ASSERT_EQ(0, server_.getLocalSocketAddress(listening));
    for (const PeerDecision& decision :
         {decideConnection(*theirs, {"127.0.0.1"}, history_),
          decideConnection(*theirs, listening, {"127.0.0.1"}, history_)}) {
      EXPECT_FALSE(decision.allowed);
      EXPECT_EQ("its socket belongs to the local user " + std::to_string(kOtherUid),
                decision.reason);
    }
    theirs.reset();
    EXPECT_EQ(0, other.wait());
  }
}

// A peer that closed its socket before the accept leaves an orphan whose
// owner the kernel reports as 0: it must not pass for root.
TEST_F(PeerSocketOwnerTest, ClosedOrUnknownPeerSocketHasNoOwner) {
  int client = -1;
  std::unique_ptr<Socket> accepted = acceptClient(&client);
  testing::sendRaw(client, "get_configuration\n");
  closeClient(client);
  EXPECT_EQ(SocketOwner::kOrphaned, ownerOf(*accepted).status);
  EXPECT_FALSE(decideConnection(*accepted, {"127.0.0.1"}, history_).allowed);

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
  sockaddr_in local;
  ASSERT_EQ(0, theirs->getLocalSocketAddress(local));
  for (const SocketOwner& owner :
       {ownerOf(*theirs), platform::searchPeerSocketOwner(theirs->getHandle(), local,
                                                          theirs->getPeerSocketAddress())}) {
    EXPECT_EQ(SocketOwner::kReset, owner.status) << owner.detail;
  }
  EXPECT_FALSE(decideConnection(*theirs, {"127.0.0.1"}, history_).allowed);
  // The root client's own connection, accepted next, is its.
  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> ours = server_.createAcceptedSocket();
  EXPECT_TRUE(decideConnection(*ours, {}, history_).allowed);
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
