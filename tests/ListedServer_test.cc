// The monitoring server listed under Server, on another host, is served
// however it ends its request: a line feed and a half-close (as nc -N
// does), a close of its side with no line feed, or its side kept open. An
// address that leaves this host for another is judged by where its peer was
// when it connected. The manager and the test host run in a network
// namespace of the test's own, the server in another, joined by a veth pair.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "MetricHost.h"
#include "PeerChannels.h"
#include "PrivateNetwork.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

const int kTimes = 10;

// How the server sends its request and ends its side.
struct Ending {
  const char* what;
  bool framed;
  bool lineFeed;
  bool keepOpen;
};

const Ending kEndings[] = {
    {"a line feed, then a half-close", false, true, false},
    {"no line feed, then a half-close", false, false, false},
    {"a line feed, its side kept open", false, true, true},
    {"a frame, then a half-close", true, false, false},
};

std::string requestFor(const Ending& ending, const std::string& text) {
  if (ending.framed) return frame(0, text);
  return text + (ending.lineFeed ? "\n" : "");
}

// The manager listening on all addresses of the caller's namespace, with a
// server list of its own.
class Manager {
 public:
  explicit Manager(const std::string& servers)
      : port_(qvtest::freeLoopbackPort()),
        config_(dir_.file("manager.xml")),
        process_(writeConfig(servers), {{"QV_STATE_DIR", dir_.file("state")}}, dir_.path()) {}

  bool ready() {
    return qvtest::waitUntil([&] {
      return qvtest::exchangeBetween("", "127.0.0.1", port_, "get_configuration\n").size() > 13;
    });
  }
  int port() const { return port_; }
  std::string log() const { return readFile(dir_.file("manager.log")); }
  std::string err() const { return process_.err(); }

 private:
  std::vector<std::string> writeConfig(const std::string& servers) {
    qvtest::writeFile(config_,
                      qvtest::managerDocument(port_, dir_.path(), "original", false, servers));
    return {qvtest::managerProgram(), "-c", config_};
  }

  TempDir dir_;
  const int port_;
  const std::string config_;
  qvtest::ChildProcess process_;
};

// The whole answer to get_configuration: the document and a zero byte,
// framed or not as the request.
bool isConfigurationAnswer(const std::string& answer, bool framed) {
  const size_t header = framed ? 13 : 0;
  return answer.size() > header + 1 && answer.back() == '\0' &&
         answer.compare(header, 5, "<?xml") == 0;
}

TEST(ListedServerTest, ManagerServesTheServerHoweverItEndsItsRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({}, [] {
    RemoteHost server;
    ASSERT_TRUE(server.ready());
    Manager manager(RemoteHost::kAddress);
    ASSERT_TRUE(manager.ready()) << manager.err();
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(ending.what);
      int answered = 0;
      server.run([&] {
        for (int i = 0; i < kTimes; ++i) {
          const std::string answer =
              qvtest::exchangeBetween("", RemoteHost::kNearAddress, manager.port(),
                                      requestFor(ending, "get_configuration"), ending.keepOpen);
          answered += isConfigurationAnswer(answer, ending.framed) ? 1 : 0;
        }
      });
      EXPECT_EQ(kTimes, answered) << manager.log();
    }
    EXPECT_EQ(std::string::npos, manager.log().find("Refused")) << manager.log();
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

TEST(ListedServerTest, TestHostServesTheServerHoweverItEndsItsRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool made = runInPrivateNetwork({}, [] {
    RemoteHost server;
    ASSERT_TRUE(server.ready());
    MetricHost host(qvtest::Properties{{"ListenIP", "0.0.0.0"}, {"Server", RemoteHost::kAddress}});
    ASSERT_TRUE(host.ready()) << host.process().err();
    for (const Ending& ending : kEndings) {
      if (ending.framed) continue;  // the test host reads plain lines only
      SCOPED_TRACE(ending.what);
      int answered = 0;
      server.run([&] {
        for (int i = 0; i < kTimes; ++i) {
          answered +=
              qvtest::exchangeBetween("", RemoteHost::kNearAddress, host.port(),
                                      requestFor(ending, "agent_check"), ending.keepOpen) == "1";
        }
      });
      EXPECT_EQ(kTimes, answered) << host.log();
    }
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

// A fail-over moves a listed address from this host to the server's: the
// server's connections from it are remote, and served however they end.
TEST(ListedServerTest, AnAddressMovedToTheServersHostIsTheServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const char kMoving[] = "198.51.100.9";
  const bool made = runInPrivateNetwork({kMoving}, [&] {
    RemoteHost server;
    ASSERT_TRUE(server.ready());
    Manager manager(kMoving);
    MetricHost host(qvtest::Properties{{"ListenIP", "0.0.0.0"}, {"Server", kMoving}});
    ASSERT_TRUE(manager.ready()) << manager.err();
    ASSERT_TRUE(host.ready()) << host.process().err();
    ASSERT_TRUE(isConfigurationAnswer(
        qvtest::exchangeBetween(kMoving, "127.0.0.1", manager.port(), "get_configuration\n"),
        false))
        << "root on this host first";

    ASSERT_TRUE(removeLoopbackAddress(kMoving));
    // The address reaches the other host once this one has let it go.
    const std::string departed = std::string("Left this host: ") + kMoving + "/32";
    ASSERT_TRUE(qvtest::waitUntil([&] {
      return manager.log().find(departed) != std::string::npos &&
             host.log().find(departed) != std::string::npos;
    })) << manager.log();
    ASSERT_TRUE(server.addAddress(kMoving));
    std::string managerAnswer, hostAnswer;
    server.run([&] {
      managerAnswer = qvtest::exchangeBetween(kMoving, RemoteHost::kNearAddress, manager.port(),
                                              "get_configuration\n");
      hostAnswer =
          qvtest::exchangeBetween(kMoving, RemoteHost::kNearAddress, host.port(), "agent_check\n");
    });
    EXPECT_TRUE(isConfigurationAnswer(managerAnswer, false)) << manager.log();
    EXPECT_EQ("1", hostAnswer) << host.log();
  });
  if (!made) GTEST_SKIP() << "no network namespace";
}

}  // namespace
}  // namespace quorvanta
