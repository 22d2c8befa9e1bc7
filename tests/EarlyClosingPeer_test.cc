// A local user who connects from one of the host's own addresses must not
// pass for the monitoring server listed under Server: not when they send a
// request and close at once, which leaves a socket that no process holds,
// nor when the address leaves the host before the server looks at the
// connection. The test host and the manager run in a network namespace of
// the test's own whose loopback also carries documentation addresses,
// listed under Server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "MetricHost.h"
#include "OtherUser.h"
#include "PeerChannels.h"
#include "PrivateNetwork.h"

namespace quorvanta {
namespace {

const char kHostAddress[] = "192.0.2.7";
const int kAttempts = 50;

// Connects from the source, sends the request and closes at once, so many
// times; how many of them failed. Every other close resets the connection,
// which removes the socket at once instead of leaving it orphaned.
int sendAndClose(const std::string& source, int port, const std::string& request, int times) {
  int failed = 0;
  for (int i = 0; i < times; ++i) {
    int fd = qvtest::connectBetween(source, "127.0.0.1", port);
    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(request.size())) {
      ++failed;
    }
    const linger reset = {1, 0};
    if (i % 2 == 1) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    if (fd >= 0) ::close(fd);
  }
  return failed;
}

// The request sent from the source to 127.0.0.1 and the whole answer.
std::string exchangeFrom(const std::string& source, int port, const std::string& request) {
  return qvtest::exchangeBetween(source, "127.0.0.1", port, request);
}

// The other user's attack: kAttempts requests, each sent and closed at once.
void attackAsOtherUser(int port, const std::string& request) {
  OtherUserProcess attacker([&](const std::function<void()>&) {
    return sendAndClose(kHostAddress, port, request, kAttempts);
  });
  EXPECT_EQ(0, attacker.wait()) << "connections that failed (125: no user switch)";
}

const std::string kRefused = std::string("Refused connection from ") + kHostAddress;

TEST(EarlyClosingPeerTest, TestHostServesNoOtherUserOnTheHostsAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({kHostAddress}, [] {
    MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}, {"Server", kHostAddress}});
    ASSERT_TRUE(host.ready()) << host.process().err();
    const std::string marker = host.dir().file("served");
    attackAsOtherUser(host.port(), "host_run(echo x >> " + marker + ")\n");
    // Each connection is either refused or served (a line in the marker).
    EXPECT_TRUE(qvtest::waitUntil([&] {
      return qvtest::countOf(host.log(), kRefused) + qvtest::countOf(readFile(marker), "x") >=
             kAttempts;
    }));
    EXPECT_EQ(0u, qvtest::countOf(readFile(marker), "x")) << "requests served";
    EXPECT_EQ(static_cast<size_t>(kAttempts), qvtest::countOf(host.log(), kRefused));

    EXPECT_EQ("y", exchangeFrom(kHostAddress, host.port(), "host_run(echo y)\n"))
        << "a root socket on the same address";
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

std::string managerDocument(int port, const std::string& dir, const std::string& marker,
                            bool encoded, const std::string& servers = kHostAddress) {
  return qvtest::managerDocument(port, dir, marker, encoded, servers);
}

TEST(EarlyClosingPeerTest, ManagerKeepsItsConfigurationFromOtherUsersOnTheHostsAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({kHostAddress}, [] {
    TempDir dir;
    const int port = qvtest::freeLoopbackPort();
    const std::string config = dir.file("manager.xml");
    qvtest::writeFile(config, managerDocument(port, dir.path(), "original", false));
    const std::string original = readFile(config);
    qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", config},
                                 {{"QV_STATE_DIR", dir.file("state")}}, dir.path());
    ASSERT_TRUE(qvtest::waitUntil([&] {
      return exchangeFrom(kHostAddress, port, "get_configuration\n").size() > 13;
    })) << manager.err();

    attackAsOtherUser(port, "save_configuration " +
                                managerDocument(port, dir.path(), "intruder", true) + "\n");
    EXPECT_TRUE(qvtest::waitUntil([&] {
      return qvtest::countOf(readFile(dir.file("manager.log")), kRefused) >= kAttempts ||
             readFile(config) != original;
    }));
    EXPECT_EQ(original, readFile(config));
    EXPECT_EQ(static_cast<size_t>(kAttempts),
              qvtest::countOf(readFile(dir.file("manager.log")), kRefused));

    // A root socket on the same address is still served.
    const std::string save =
        "save_configuration " + managerDocument(port, dir.path(), "operator", true) + "\n";
    EXPECT_NE("", exchangeFrom(kHostAddress, port, save));
    EXPECT_NE(std::string::npos, readFile(config).find("operator")) << readFile(config);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// The ways in from an address of the host that the owner lookup used to
// miss. Each has an address of its own, listed under Server, which leaves
// the host once the request is on its way.
struct Way {
  // Once the request is sent: kept open, closed, reset, closed with a
  // short FIN-WAIT-2 time (TCP_LINGER2) and waited for until the host has
  // forgotten the socket, without a reset; or vanished: sent to until the
  // server's window is full, with a short user time-out (TCP_USER_TIMEOUT),
  // so that the host drops the socket without a FIN or a reset.
  enum Ending { kKeptOpen, kClosed, kReset, kGone, kVanished };

  const char* what;
  const char* address;
  ClientTrick trick;
  Ending ending;
  const char* reason;  // why another user is refused
};

const char kOtherUsersSocket[] = "its socket belongs to the local user 65534";
const char kLeftAfter[] =
    "its address left this host after it connected, and the owner of its local socket is "
    "unknown (";

const Way kWays[] = {
    {"bound to a device", "192.0.2.11", {true, false}, Way::kKeptOpen, kOtherUsersSocket},
    {"IPv6 to the mapped address", "192.0.2.12", {false, true}, Way::kKeptOpen, kOtherUsersSocket},
    {"IPv6 to the mapped address, bound to a device",
     "192.0.2.13",
     {true, true},
     Way::kKeptOpen,
     kOtherUsersSocket},
    {"bound to a device, closed at once",
     "192.0.2.14",
     {true, false},
     Way::kClosed,
     "the socket is no longer held by a process)"},
    {"reset at once",
     "192.0.2.15",
     {false, false},
     Way::kReset,
     "it reset the connection before it was looked at"},
    {"closed, and gone from the host", "192.0.2.17", {false, false}, Way::kGone, "no such socket)"},
    {"vanished without a FIN or a reset",
     "192.0.2.18",
     {false, false},
     Way::kVanished,
     "no such socket)"},
};
const Way kRootWay = {"root: IPv6 to the mapped address, bound to a device", "192.0.2.16",
                      {true, true}, Way::kKeptOpen, ""};

std::vector<std::string> wayAddresses() {
  std::vector<std::string> addresses;
  for (const Way& way : kWays) addresses.push_back(way.address);
  addresses.push_back(kRootWay.address);
  return addresses;
}

std::string serverList() {
  std::string list;
  for (const std::string& address : wayAddresses()) list += (list.empty() ? "" : ",") + address;
  return list;
}

// A way refused for what was noted when its address left says so first.
std::string refusalOf(const Way& way) {
  const std::string reason = way.reason;
  const bool noted = reason.back() == ')';
  return std::string("Refused connection from ") + way.address + ": " + (noted ? kLeftAfter : "") +
         reason;
}

// Whether a TCP socket of this process's network has the local port, in
// any state (its /proc tables, IPv4 and IPv6: "sl local_address ...", the
// address as HEX:PORT).
bool hasSocketOnPort(int port) {
  char suffix[8];
  std::snprintf(suffix, sizeof(suffix), ":%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      if (fields >> slot >> local && local.size() > 5 &&
          local.compare(local.size() - 5, 5, suffix) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Sends on a connected socket until neither its own buffer nor the
// receiver's window has room, with a user time-out of one second: the host
// then drops the socket once its probes of the closed window have gone
// unanswered that long, sending nothing. False when a send fails otherwise.
bool fillWindow(int fd) {
  const unsigned timeoutMillis = 1000;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMillis, sizeof(timeoutMillis)) != 0) {
    return false;
  }
  const std::string filler(65536, 'x');
  for (;;) {
    const ssize_t sent = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Connects from the way's address, sends the request and keeps the socket
// in *fd (or closes it as the way says: then -1); false when a step failed.
bool sendTheWay(const Way& way, int port, const std::string& request, int* fd) {
  *fd = connectWithTrick(way.address, port, way.trick);
  if (*fd < 0) return false;
  const bool sent = ::send(*fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
  if (way.ending == Way::kKeptOpen && sent) return true;
  if (way.ending == Way::kReset) {
    const linger reset = {1, 0};
    ::setsockopt(*fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
  sockaddr_storage own = {};
  socklen_t length = sizeof(own);
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&own), &length);
  const int ownPort = ntohs(reinterpret_cast<sockaddr_in&>(own).sin_port);  // the same in IPv6
  const auto forgotten = [ownPort] { return !hasSocketOnPort(ownPort); };
  if (way.ending == Way::kVanished) return sent && fillWindow(*fd) && qvtest::waitUntil(forgotten);
  if (way.ending == Way::kGone) {
    const int seconds = 1;  // the shortest time in FIN-WAIT-2 a user may set
    ::setsockopt(*fd, IPPROTO_TCP, TCP_LINGER2, &seconds, sizeof(seconds));
  }
  ::close(*fd);
  *fd = -1;
  return sent && (way.ending != Way::kGone || qvtest::waitUntil(forgotten));
}

// While the server is stopped, the other user (or root) connects from the
// way's address and sends the request, keeping its socket open; the address
// then leaves the host and the server goes on. The answer cannot come back,
// so the caller tells by handled() that the server has dealt with it; true
// once it has, within the time.
bool sendAsTheAddressLeaves(pid_t server, int port, const Way& way, const std::string& request,
                            bool asOtherUser, const std::function<bool()>& handled) {
  qvtest::StoppedProcess stopped(server);
  if (!stopped.waitStopped()) {
    ADD_FAILURE() << "the server did not stop";
    return false;
  }
  int rootSocket = -1;
  std::unique_ptr<OtherUserProcess> other;
  if (asOtherUser) {
    other.reset(new OtherUserProcess([&](const std::function<void()>& ready) {
      int fd = -1;
      if (!sendTheWay(way, port, request, &fd)) return 1;
      ready();
      char byte;
      while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
      }
      return 0;  // once the server has closed, or killed at the end of the test
    }));
    if (!other->waitReady()) {
      ADD_FAILURE() << "the other user could not send: " << other->wait();
      return false;
    }
  } else if (!sendTheWay(way, port, request, &rootSocket)) {
    ADD_FAILURE() << "root could not send";
    return false;
  }
  const bool removed = removeLoopbackAddress(way.address);
  EXPECT_TRUE(removed) << way.address;
  stopped.proceed();
  const bool done = removed && qvtest::waitUntil(handled);
  if (rootSocket >= 0) ::close(rootSocket);
  return done;
}

TEST(DepartingAddressTest, ManagerServesNoOtherUserWhoseAddressLeavesTheHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork(wayAddresses(), [] {
    TempDir dir;
    const int port = qvtest::freeLoopbackPort();
    const std::string config = dir.file("manager.xml");
    const std::string log = dir.file("manager.log");
    auto document = [&](const std::string& marker, bool encoded) {
      return managerDocument(port, dir.path(), marker, encoded, serverList());
    };
    qvtest::writeFile(config, document("original", false));
    const std::string original = readFile(config);
    qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", config},
                                 {{"QV_STATE_DIR", dir.file("state")}}, dir.path());
    ASSERT_TRUE(qvtest::waitUntil([&] {
      return exchangeFrom(kRootWay.address, port, "get_configuration\n").size() > 13;
    })) << manager.err();

    const std::string intrusion = "save_configuration " + document("intruder", true) + "\n";
    for (const Way& way : kWays) {
      SCOPED_TRACE(way.what);
      EXPECT_TRUE(sendAsTheAddressLeaves(manager.pid(), port, way, intrusion, true, [&] {
        return readFile(log).find(refusalOf(way)) != std::string::npos ||
               readFile(config) != original;
      }));
      EXPECT_EQ(original, readFile(config));
    }

    // Root's socket the same way is still served.
    const std::string save = "save_configuration " + document("operator", true) + "\n";
    EXPECT_TRUE(sendAsTheAddressLeaves(manager.pid(), port, kRootWay, save, false, [&] {
      return readFile(config).find("operator") != std::string::npos;
    })) << readFile(log);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

TEST(DepartingAddressTest, TestHostRunsNothingForAnotherUserWhoseAddressLeavesTheHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork(wayAddresses(), [] {
    MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}, {"Server", serverList()}});
    ASSERT_TRUE(host.ready()) << host.process().err();
    const std::string marker = host.dir().file("served");
    for (const Way& way : kWays) {
      SCOPED_TRACE(way.what);
      EXPECT_TRUE(sendAsTheAddressLeaves(
          host.process().pid(), host.port(), way, "host_run(echo x >> " + marker + ")\n", true,
          [&] {
            return host.log().find(refusalOf(way)) != std::string::npos ||
                   !readFile(marker).empty();
          }));
      EXPECT_EQ("", readFile(marker));
    }

    EXPECT_TRUE(sendAsTheAddressLeaves(
        host.process().pid(), host.port(), kRootWay, "host_run(echo y >> " + marker + ")\n", false,
        [&] { return readFile(marker).find("y\n") != std::string::npos; }))
        << host.log();
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

}  // namespace
}  // namespace quorvanta
