// A local user who connects from one of the host's own addresses, sends a
// request and closes at once leaves a socket that no process holds. Listing
// that address under Server must not let such a peer through: the test host
// and the manager run in a network namespace of the test's own whose loopback
// also carries a documentation address, listed under Server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "MetricHost.h"
#include "OtherUser.h"
#include "PrivateNetwork.h"
#include "agent_manager/ValueElementEncoderDecoder.h"

namespace quorvanta {
namespace {

const char kHostAddress[] = "192.0.2.7";
const int kAttempts = 50;

// A socket bound to the source address and connected to 127.0.0.1:port.
int connectFrom(const std::string& source, int port) {
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  return quorvanta::connectFrom(from, port);
}

// Connects from the source, sends the request and closes at once, so many
// times; how many of them failed. Every other close resets the connection,
// which removes the socket at once instead of leaving it orphaned.
int sendAndClose(const std::string& source, int port, const std::string& request, int times) {
  int failed = 0;
  for (int i = 0; i < times; ++i) {
    int fd = connectFrom(source, port);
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

// The request sent from the source and the whole answer.
std::string exchangeFrom(const std::string& source, int port, const std::string& request) {
  int fd = connectFrom(source, port);
  if (fd < 0) return "";
  timeval limit = {20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
      return count(host.log(), kRefused) + count(readFile(marker), "x") >= kAttempts;
    }));
    EXPECT_EQ(0u, count(readFile(marker), "x")) << "requests served";
    EXPECT_EQ(static_cast<size_t>(kAttempts), count(host.log(), kRefused));

    EXPECT_EQ("y", exchangeFrom(kHostAddress, host.port(), "host_run(echo y)\n"))
        << "a root socket on the same address";
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A configuration of the manager listening on all addresses of the
// namespace, with a marker; values in Base64 for the wire.
std::string managerDocument(int port, const std::string& dir, const std::string& marker,
                            bool encoded) {
  auto value = [encoded](const std::string& text) {
    return encoded ? ValueElementEncoderDecoder::base64Encode(text) : text;
  };
  std::string text = "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>";
  const qvtest::Properties properties = {{"ManagerIp", "0.0.0.0"},
                                         {"ManagerPort", std::to_string(port)},
                                         {"ManagerLogFile", dir + "/manager.log"},
                                         {"ManagerDebugLevel", "5"},
                                         {"Server", kHostAddress},
                                         {"Marker", marker}};
  for (const auto& property : properties) {
    text += "<prop><key>" + property.first + "</key><value>" + value(property.second) +
            "</value></prop>";
  }
  return text + "</GeneralProperties></quorvanta_agentd_config>";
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
      return count(readFile(dir.file("manager.log")), kRefused) >= kAttempts ||
             readFile(config) != original;
    }));
    EXPECT_EQ(original, readFile(config));
    EXPECT_EQ(static_cast<size_t>(kAttempts), count(readFile(dir.file("manager.log")), kRefused));

    // A root socket on the same address is still served.
    const std::string save =
        "save_configuration " + managerDocument(port, dir.path(), "operator", true) + "\n";
    EXPECT_NE("", exchangeFrom(kHostAddress, port, save));
    EXPECT_NE(std::string::npos, readFile(config).find("operator")) << readFile(config);
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

}  // namespace
}  // namespace quorvanta
