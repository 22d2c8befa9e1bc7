// The history of this host's addresses, in network namespaces of the
// test's own: connections made while their address was this host's keep
// the owners they had when it left; those made after it left are remote;
// lost notices make the connections made until then uncertain; and no
// other route change reaches the watch.
#include "platform/AddressHistory.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "OtherUser.h"
#include "PeerChannels.h"
#include "PrivateNetwork.h"
#include "lib/PeerAccess.h"
#include "platform/AddressLocality.h"
#include "platform/AddressWatch.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

using platform::AddressChange;
using platform::AddressHistory;
using platform::AddressRange;
using platform::AddressWatch;
using platform::ConnectionEnds;
using platform::ConnectionOrigin;
using platform::SocketOwner;

// The smallest queue of notices the kernel allows: two or three fill it.
const int kTinyBuffer = 1;
// Room for a dozen notices or so.
const int kSmallBuffer = 8192;

std::string describeRanges(const std::vector<AddressRange>& ranges) {
  std::string text;
  for (const AddressRange& range : ranges) {
    char dotted[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &range.base, dotted, sizeof(dotted));
    text +=
        std::string(text.empty() ? "" : " ") + dotted + "/" + std::to_string(range.prefixLength);
  }
  return text;
}

// A listening socket on all addresses of the namespace, watched by a
// history made before it.
class WatchedListener {
 public:
  explicit WatchedListener(bool inBackground = true, int buffer = AddressWatch::kReceiveBufferBytes)
      : history_(inBackground, buffer) {
    history_.setDepartureListener([this](const std::vector<AddressRange>& departed, size_t) {
      std::lock_guard<std::mutex> hold(departuresMutex_);
      departures_.push_back(describeRanges(departed));
    });
    if (socket_.create() != 0 || socket_.listen(0, "0.0.0.0") != 0) return;
    sockaddr_in address;
    if (socket_.getLocalSocketAddress(address) != 0) return;
    port_ = ntohs(address.sin_port);
    history_.watch(socket_.getHandle(), address);
  }

  int port() const { return port_; }
  AddressHistory& history() { return history_; }

  // The departures counted so far, each as its ranges.
  std::vector<std::string> departures() {
    std::lock_guard<std::mutex> hold(departuresMutex_);
    return departures_;
  }
  bool waitForDeparture() {
    return qvtest::waitUntil([this] { return !departures().empty(); });
  }

  std::unique_ptr<Socket> accept() {
    if (socket_.accept() != 0) return nullptr;
    return socket_.createAcceptedSocket();
  }

  // The origin of an accepted connection, as the peer rule asks it.
  ConnectionOrigin originOf(const Socket& connection) {
    ConnectionEnds ends;
    connection.getLocalSocketAddress(ends.local);
    ends.peer = connection.getPeerSocketAddress();
    const uint32_t stamp = history_.takeStamp(connection.getHandle());
    return history_.originOf(connection.getHandle(), ends, stamp);
  }

 private:
  std::mutex departuresMutex_;
  std::vector<std::string> departures_;
  AddressHistory history_;
  Socket socket_;
  int port_ = 0;
};

// A client from the source address that keeps its socket open until killed.
int holdConnection(const std::string& source, int port, const std::function<void()>& ready) {
  const int fd = qvtest::connectBetween(source, "127.0.0.1", port);
  if (fd < 0) return 1;
  ready();
  ::pause();
  return 0;
}

TEST(AddressHistoryTest, ConnectionsMadeBeforeADepartureKeepTheirOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kOthers[] = "192.0.2.31";
  const char kRoots[] = "192.0.2.32";
  const bool made = runInPrivateNetwork({kOthers, kRoots}, [&] {
    // Without the watcher, notices are read only when an origin is asked:
    // as if the process had been stopped meanwhile.
    WatchedListener listener(false);
    OtherUserProcess other([&](const std::function<void()>& ready) {
      return holdConnection(kOthers, listener.port(), ready);
    });
    ASSERT_TRUE(other.waitReady());
    const int rootClient = qvtest::connectBetween(kRoots, "127.0.0.1", listener.port());
    ASSERT_GE(rootClient, 0);
    std::unique_ptr<Socket> fromOther = listener.accept();
    std::unique_ptr<Socket> fromRoot = listener.accept();
    ASSERT_TRUE(fromOther && fromRoot);
    if (fromOther->getPeerSocketAddress().sin_addr.s_addr !=
        qvtest::ipv4Address(kOthers, 0).sin_addr.s_addr) {
      fromOther.swap(fromRoot);
    }
    // Both leave between the accept and the check.
    ASSERT_TRUE(removeLoopbackAddress(kOthers));
    ASSERT_TRUE(removeLoopbackAddress(kRoots));

    const ConnectionOrigin others = listener.originOf(*fromOther);
    EXPECT_EQ(ConnectionOrigin::kMadeWhileLocal, others.kind) << others.detail;
    EXPECT_EQ(SocketOwner::kFound, others.owner.status) << others.owner.detail;
    EXPECT_EQ(kOtherUid, others.owner.uid);
    const ConnectionOrigin roots = listener.originOf(*fromRoot);
    EXPECT_EQ(ConnectionOrigin::kMadeWhileLocal, roots.kind) << roots.detail;
    EXPECT_EQ(0u, roots.owner.uid);
    ::close(rootClient);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// The server's host takes over an address that left this host: its
// connections are remote, and one made while the address was still here is
// not.
TEST(AddressHistoryTest, ConnectionsMadeAfterADepartureAreRemote) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kMoving[] = "198.51.100.9";
  const bool made = runInPrivateNetwork({kMoving}, [&] {
    RemoteHost server;
    ASSERT_TRUE(server.ready());
    WatchedListener listener;
    const int before = qvtest::connectBetween(kMoving, "127.0.0.1", listener.port());
    ASSERT_GE(before, 0);
    std::unique_ptr<Socket> madeHere = listener.accept();

    ASSERT_TRUE(removeLoopbackAddress(kMoving));
    ASSERT_TRUE(listener.waitForDeparture());
    ASSERT_TRUE(server.addAddress(kMoving));
    int after = -1;
    server.run([&] {
      after = qvtest::connectBetween(kMoving, RemoteHost::kNearAddress, listener.port());
    });
    ASSERT_GE(after, 0);
    std::unique_ptr<Socket> fromServer = listener.accept();
    ASSERT_TRUE(madeHere && fromServer);

    EXPECT_EQ(ConnectionOrigin::kRemote, listener.originOf(*fromServer).kind);
    const ConnectionOrigin here = listener.originOf(*madeHere);
    EXPECT_EQ(ConnectionOrigin::kMadeWhileLocal, here.kind) << here.detail;
    EXPECT_EQ(0u, here.owner.uid);
    ::close(before);
    ::close(after);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// Adds and removes addresses on lo until well past what a tiny queue holds.
bool churnAddresses(int count) {
  for (int i = 0; i < count; ++i) {
    const std::string address = "203.0.113." + std::to_string(1 + i % 250);
    if (!privatenet::configureInterface("lo:" + std::to_string(100 + i % 250), address,
                                        "255.255.255.255") ||
        !removeLoopbackAddress(address)) {
      return false;
    }
  }
  return true;
}

TEST(AddressHistoryTest, LostNoticesMakeTheConnectionsMadeUntilThenUncertain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kFirst[] = "192.0.2.41";
  const char kSecond[] = "192.0.2.42";
  const bool made = runInPrivateNetwork({kFirst, kSecond}, [&] {
    WatchedListener listener(false, kTinyBuffer);
    const int first = qvtest::connectBetween(kFirst, "127.0.0.1", listener.port());
    std::unique_ptr<Socket> beforeTheLoss = listener.accept();
    ASSERT_TRUE(first >= 0 && beforeTheLoss);
    ASSERT_TRUE(churnAddresses(200));
    ASSERT_TRUE(removeLoopbackAddress(kFirst));  // its notice is lost too
    const ConnectionOrigin lost = listener.originOf(*beforeTheLoss);
    EXPECT_EQ(ConnectionOrigin::kUncertain, lost.kind);

    // Once the loss is counted, the history holds again.
    const int second = qvtest::connectBetween(kSecond, "127.0.0.1", listener.port());
    std::unique_ptr<Socket> afterTheLoss = listener.accept();
    ASSERT_TRUE(second >= 0 && afterTheLoss);
    ASSERT_TRUE(removeLoopbackAddress(kSecond));
    const ConnectionOrigin noted = listener.originOf(*afterTheLoss);
    EXPECT_EQ(ConnectionOrigin::kMadeWhileLocal, noted.kind) << noted.detail;
    EXPECT_EQ(0u, noted.owner.uid);
    ::close(first);
    ::close(second);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// The rtnetlink request that adds or removes a route to a range through lo
// (or the device named), in the main table (unicast) or the local one; with
// inTable, a unicast route in that table, added with the flags given.
struct RouteChange {
  RouteChange(int type, const std::string& dotted, int prefixLength, bool local,
              int inTable = RT_TABLE_UNSPEC, uint16_t flags = NLM_F_CREATE | NLM_F_EXCL,
              const char* deviceName = "lo") {
    std::memset(this, 0, sizeof(*this));
    header.nlmsg_len = sizeof(*this);
    header.nlmsg_type = static_cast<uint16_t>(type);
    header.nlmsg_flags = NLM_F_REQUEST | (type == RTM_NEWROUTE ? flags : 0);
    route.rtm_family = AF_INET;
    route.rtm_dst_len = static_cast<unsigned char>(prefixLength);
    int table = local ? RT_TABLE_LOCAL : RT_TABLE_MAIN;
    if (inTable != RT_TABLE_UNSPEC) table = inTable;
    route.rtm_table = static_cast<unsigned char>(table);
    route.rtm_protocol = RTPROT_STATIC;
    route.rtm_scope = local ? RT_SCOPE_HOST : RT_SCOPE_LINK;
    route.rtm_type = local ? RTN_LOCAL : RTN_UNICAST;
    destinationHeader.rta_type = RTA_DST;
    destinationHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
    ::inet_pton(AF_INET, dotted.c_str(), &destination);
    deviceHeader.rta_type = RTA_OIF;
    deviceHeader.rta_len = RTA_LENGTH(sizeof(int));
    device = static_cast<int>(::if_nametoindex(deviceName));
  }

  nlmsghdr header;
  rtmsg route;
  rtattr destinationHeader;
  in_addr destination;
  rtattr deviceHeader;
  int device;
};

bool changeRoute(int type, const std::string& dotted, int prefixLength, bool local) {
  RouteChange change(type, dotted, prefixLength, local);
  return changeNetwork(&change.header);
}

// The changes of one kind, in their order.
std::string describe(const std::vector<AddressChange>& changes, AddressChange::Kind kind) {
  std::vector<AddressRange> ranges;
  for (const AddressChange& change : changes) {
    if (change.kind == kind) ranges.push_back(change.range);
  }
  return describeRanges(ranges);
}

// The changes a drain reads, lost notices being an error.
std::vector<AddressChange> drained(AddressWatch& watch) {
  std::vector<AddressChange> changes;
  bool lost = false;
  std::string error;
  EXPECT_TRUE(watch.drain(&changes, &lost, &error)) << error;
  EXPECT_FALSE(lost);
  return changes;
}

bool deleteLink(const char* name) {
  struct {
    nlmsghdr header;
    ifinfomsg link;
  } request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_DELLINK;
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = static_cast<int>(::if_nametoindex(name));
  return request.link.ifi_index > 0 && changeNetwork(&request.header);
}

TEST(AddressWatchTest, OnlyChangesOfTheHostsAddressesReachTheWatch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({"192.0.2.51"}, [&] {
    AddressWatch watch;
    ASSERT_EQ(0, watch.open(kSmallBuffer));
    // A router's table changing: many times what the queue holds.
    for (int i = 0; i < 300; ++i) {
      const std::string range = "10." + std::to_string(i % 250) + ".0.0";
      ASSERT_TRUE(changeRoute(RTM_NEWROUTE, range, 16, false));
      ASSERT_TRUE(changeRoute(RTM_DELROUTE, range, 16, false));
    }
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    std::vector<AddressChange> changes = drained(watch);
    EXPECT_EQ("", describe(changes, AddressChange::kDeparted));
    // What was local at the start, then the local route added.
    const std::string arrived = describe(changes, AddressChange::kArrived);
    EXPECT_NE(std::string::npos, arrived.find("192.0.2.51/32 ")) << arrived;
    EXPECT_EQ(arrived.size() - 14, arrived.rfind(" 198.18.0.0/15")) << arrived;

    ASSERT_TRUE(changeRoute(RTM_DELROUTE, "198.18.0.0", 15, true));
    ASSERT_TRUE(removeLoopbackAddress("192.0.2.51"));
    changes = drained(watch);
    // The address leaves with its own local route.
    EXPECT_EQ("198.18.0.0/15 192.0.2.51/32 192.0.2.51/32",
              describe(changes, AddressChange::kDeparted));
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// The kernel drops the routes of an interface that is deleted, or moved to
// another network namespace, without a notice of their own.
TEST(AddressWatchTest, TheLocalRoutesOfADeletedInterfaceDepart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({}, [&] {
    RemoteHost other;
    ASSERT_TRUE(other.ready());
    RouteChange onTheInterface(RTM_NEWROUTE, "198.18.4.0", 24, true, RT_TABLE_UNSPEC,
                               NLM_F_CREATE | NLM_F_EXCL, "qvnear");
    ASSERT_TRUE(changeNetwork(&onTheInterface.header));
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.8.0", 24, true));
    AddressWatch watch;
    ASSERT_EQ(0, watch.open(kSmallBuffer));
    drained(watch);
    ASSERT_TRUE(deleteLink("qvnear"));
    const std::string departed = describe(drained(watch), AddressChange::kDeparted);
    EXPECT_NE(std::string::npos, departed.find("198.18.4.0/24")) << departed;
    EXPECT_NE(std::string::npos, departed.find(std::string(RemoteHost::kNearAddress) + "/32"))
        << departed;
    EXPECT_EQ(std::string::npos, departed.find("198.18.8.0")) << departed;
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A unicast route added to the local table before a local route of the same
// range (ip route prepend), or over part of a local range, takes addresses
// from this host as their removal does; the broadcast route that comes with
// an address of a network takes none.
TEST(AddressWatchTest, RoutesThatHideALocalRangeAreDepartures) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({}, [&] {
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    AddressWatch watch;
    ASSERT_EQ(0, watch.open(kSmallBuffer));
    drained(watch);
    const auto unicastInLocalTable = [](const char* dotted, int prefixLength, uint16_t flags) {
      RouteChange change(RTM_NEWROUTE, dotted, prefixLength, false, RT_TABLE_LOCAL, flags);
      return changeNetwork(&change.header);
    };
    const struct {
      const char* what;
      std::function<bool()> change;
      const char* leaving;  // an address of this host until the change, or none
      const char* departed;
    } cases[] = {
        {"an address of a network, with its broadcast route",
         [] { return privatenet::configureInterface("lo:1", "192.0.2.61", "255.255.255.0"); },
         nullptr, ""},
        {"over part of the range",
         [&] { return unicastInLocalTable("198.19.0.0", 24, NLM_F_CREATE | NLM_F_EXCL); },
         "198.19.0.5", "198.19.0.0/24"},
        {"before the local route",
         [&] { return unicastInLocalTable("198.18.0.0", 15, NLM_F_CREATE); }, "198.18.0.5",
         "198.18.0.0/15"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const in_addr leaving = qvtest::ipv4Address(c.leaving ? c.leaving : "0.0.0.0", 0).sin_addr;
      if (c.leaving) {
        ASSERT_EQ(platform::AddressLocality::kLocal, platform::localityOf(leaving).status);
      }
      ASSERT_TRUE(c.change());
      if (c.leaving) {
        ASSERT_EQ(platform::AddressLocality::kRemote, platform::localityOf(leaving).status);
      }
      EXPECT_EQ(c.departed, describe(drained(watch), AddressChange::kDeparted));
    }
    // Gone again, the route gives the local range back.
    RouteChange removal(RTM_DELROUTE, "198.18.0.0", 15, false, RT_TABLE_LOCAL);
    ASSERT_TRUE(changeNetwork(&removal.header));
    ASSERT_EQ(platform::AddressLocality::kLocal,
              platform::localityOf(qvtest::ipv4Address("198.18.0.5", 0).sin_addr).status);
    EXPECT_EQ("198.18.0.0/15", describe(drained(watch), AddressChange::kArrived));
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A route of the main table to the range through the other host, which
// hides that part of a wider local range (AnyIP) from this host.
bool hideInMainTable(const char* dotted, int prefixLength) {
  struct {
    nlmsghdr header;
    rtmsg route;
    rtattr destinationHeader;
    in_addr destination;
    rtattr gatewayHeader;
    in_addr gateway;
  } hiding;
  std::memset(&hiding, 0, sizeof(hiding));
  hiding.header.nlmsg_len = sizeof(hiding);
  hiding.header.nlmsg_type = RTM_NEWROUTE;
  hiding.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL;
  hiding.route = rtmsg{AF_INET,           static_cast<unsigned char>(prefixLength),
                       0,                 0,
                       RT_TABLE_MAIN,     RTPROT_STATIC,
                       RT_SCOPE_UNIVERSE, RTN_UNICAST,
                       0};
  hiding.destinationHeader = rtattr{RTA_LENGTH(sizeof(in_addr)), RTA_DST};
  hiding.destination = qvtest::ipv4Address(dotted, 0).sin_addr;
  hiding.gatewayHeader = rtattr{RTA_LENGTH(sizeof(in_addr)), RTA_GATEWAY};
  hiding.gateway = qvtest::ipv4Address(RemoteHost::kAddress, 0).sin_addr;
  return changeNetwork(&hiding.header);
}

// Another user's process connected from the source, its socket bound to a
// device so that the quick lookup does not see it.
std::unique_ptr<OtherUserProcess> unseenOtherUser(const char* source, int port) {
  std::unique_ptr<OtherUserProcess> process(
      new OtherUserProcess([source, port](const std::function<void()>& ready) {
        const int fd = connectWithTrick(source, port, ClientTrick{true, false});
        if (fd < 0) return 1;
        ready();
        ::pause();
        return 0;
      }));
  return process->waitReady() ? std::move(process) : nullptr;
}

const char kLocalUsersReason[] = "its socket belongs to the local user ";

// A route of the main table more specific than a local range (AnyIP) takes
// part of the range from this host without a notice that the watch sees: the
// first connection judged from there counts the departure of that part,
// late, once for all its addresses, and a socket of this host found then is
// its owner's.
TEST(AddressHistoryTest, AnAddressThatLeftWithoutANoticeIsCountedWhenSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kInRange[] = "198.18.0.5";
  const char kAlsoInRange[] = "198.18.0.6";
  const bool made = runInPrivateNetwork({}, [&] {
    RemoteHost other;  // the gateway of the hiding route
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    WatchedListener listener;
    const auto attacker = unseenOtherUser(kInRange, listener.port());
    ASSERT_TRUE(attacker);
    std::unique_ptr<Socket> theirs = listener.accept();
    const auto second = unseenOtherUser(kAlsoInRange, listener.port());
    ASSERT_TRUE(second);
    std::unique_ptr<Socket> alsoTheirs = listener.accept();
    ASSERT_TRUE(theirs && alsoTheirs);

    ASSERT_TRUE(hideInMainTable("198.18.0.0", 24));
    const in_addr inRange = qvtest::ipv4Address(kInRange, 0).sin_addr;
    ASSERT_EQ(platform::AddressLocality::kRemote, platform::localityOf(inRange).status);

    for (const Socket* connection : {theirs.get(), alsoTheirs.get()}) {
      const PeerDecision decision =
          decideConnection(*connection, {kInRange, kAlsoInRange}, listener.history());
      EXPECT_FALSE(decision.allowed);
      EXPECT_EQ(kLocalUsersReason + std::to_string(kOtherUid), decision.reason);
    }
    EXPECT_EQ(std::vector<std::string>{"198.18.0.0/24"}, listener.departures());
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A range that left and came back in one batch of notices, before another
// departure, is the host's again from then on: hidden later, the connections
// made from it meanwhile are still found out.
TEST(AddressHistoryTest, ARangeBackInTheSameBatchIsTheHostsAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kInRange[] = "198.18.0.5";
  const char kOther[] = "192.0.2.71";
  const bool made = runInPrivateNetwork({kOther}, [&] {
    RemoteHost other;  // the gateway of the hiding route
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    // Notices read only when an origin is asked: one batch.
    WatchedListener listener(false);
    ASSERT_TRUE(changeRoute(RTM_DELROUTE, "198.18.0.0", 15, true));
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    ASSERT_TRUE(removeLoopbackAddress(kOther));
    const int reader = qvtest::connectBetween("", "127.0.0.1", listener.port());
    std::unique_ptr<Socket> reading = listener.accept();
    ASSERT_TRUE(reader >= 0 && reading);
    listener.originOf(*reading);

    const auto attacker = unseenOtherUser(kInRange, listener.port());
    ASSERT_TRUE(attacker);
    std::unique_ptr<Socket> theirs = listener.accept();
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(hideInMainTable("198.18.0.0", 24));

    const PeerDecision decision = decideConnection(*theirs, {kInRange}, listener.history());
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ(kLocalUsersReason + std::to_string(kOtherUid), decision.reason);
    ::close(reader);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// An address removed from a local range that still covers it (AnyIP) stays
// the host's: hidden later without a notice, the connections made from it
// meanwhile are still found out.
TEST(AddressHistoryTest, AnAddressLeftInsideALocalRangeIsStillTheHosts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kInRange[] = "198.18.0.5";
  const bool made = runInPrivateNetwork({kInRange}, [&] {
    RemoteHost other;  // the gateway of the hiding route
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(changeRoute(RTM_NEWROUTE, "198.18.0.0", 15, true));
    WatchedListener listener;
    ASSERT_TRUE(removeLoopbackAddress(kInRange));
    ASSERT_TRUE(listener.waitForDeparture());

    const auto attacker = unseenOtherUser(kInRange, listener.port());
    ASSERT_TRUE(attacker);
    std::unique_ptr<Socket> theirs = listener.accept();
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(hideInMainTable("198.18.0.0", 24));

    const PeerDecision decision = decideConnection(*theirs, {kInRange}, listener.history());
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ(kLocalUsersReason + std::to_string(kOtherUid), decision.reason);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A local route of a table that the host's own lookups do not consult (a
// transparent proxy's, reached by marked packets alone) gives the host no
// address: a listed server that half-closes its connection, as nc -N does,
// is remote and costs no departure.
TEST(AddressHistoryTest, LocalRoutesOfOtherTablesGiveTheHostNoAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({}, [&] {
    RemoteHost server;
    ASSERT_TRUE(server.ready());
    RouteChange everyAddress(RTM_NEWROUTE, "0.0.0.0", 0, true, 100);
    ASSERT_TRUE(changeNetwork(&everyAddress.header));
    WatchedListener listener;
    int fd = -1;
    server.run([&] {
      fd = qvtest::connectBetween("", RemoteHost::kNearAddress, listener.port());
      if (fd >= 0) ::shutdown(fd, SHUT_WR);
    });
    ASSERT_GE(fd, 0);
    std::unique_ptr<Socket> fromServer = listener.accept();
    ASSERT_TRUE(fromServer);
    ASSERT_TRUE(qvtest::waitUntil([&] {
      int state = 0;
      return platform::tcpStateOf(fromServer->getHandle(), &state) == 0 &&
             state == TCP_CLOSE_WAIT;
    }));

    const PeerDecision decision =
        decideConnection(*fromServer, {RemoteHost::kAddress}, listener.history());
    EXPECT_TRUE(decision.allowed) << decision.reason;
    EXPECT_TRUE(listener.departures().empty());
    ::close(fd);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

TEST(AddressRangeTest, Contains) {
  const auto range = [](const char* dotted, int length) {
    return AddressRange{qvtest::ipv4Address(dotted, 0).sin_addr, length};
  };
  const auto address = [](const char* dotted) { return qvtest::ipv4Address(dotted, 0).sin_addr; };
  EXPECT_TRUE(range("192.0.2.7", 32).contains(address("192.0.2.7")));
  EXPECT_FALSE(range("192.0.2.7", 32).contains(address("192.0.2.8")));
  EXPECT_TRUE(range("198.18.0.0", 15).contains(address("198.19.255.255")));
  EXPECT_FALSE(range("198.18.0.0", 15).contains(address("198.20.0.0")));
  EXPECT_TRUE(range("0.0.0.0", 0).contains(address("203.0.113.9")));
}

}  // namespace
}  // namespace quorvanta
