/*
 * Tests the text client against a peer in the same thread: the client connects to a loopback
 * listener, the test accepts, and the peer's bytes are queued before the client asks, so that its
 * blocking read finds them. A request goes out unchanged, and what one read returns is appended to
 * the caller's string. Other tests cover which configured time-out a connection gets, the SSH
 * banner check, and what is logged and counted on failure.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SocketTestSupport.h"
#include "lib/StatsManager.h"
#include "lib/TelnetClient.h"

namespace quorvanta {
namespace {

using testing::LoopbackServerTest;
using testing::ScopedConfiguration;

// Shows the stored time-out of the client's socket.
class InspectableClient : public TelnetClient {
 public:
  // Joins both parts of the time-out: 1500 milliseconds are stored as 1 second and 500000
  // microseconds, giving 1500000.
  int timeoutMicros() const {
    return socket_.getTimeoutSeconds() * 1000000 + socket_.getTimeoutMicroseconds();
  }
  // An unchanged handle shows that a second connect() kept the open socket.
  int handle() const { return socket_.getHandle(); }
};

class TelnetClientTest : public LoopbackServerTest {
 protected:
  // Connects the client and accepts its connection as the peer.
  void connectPeer() {
    // This succeeds before accept() is called because the system completes connections to a
    // listening socket by itself.
    ASSERT_TRUE(client_.connect("127.0.0.1", static_cast<uint16_t>(port_)));
    ASSERT_EQ(0, server_.accept());
    peer_ = server_.createAcceptedSocket();
    ASSERT_TRUE(peer_ != nullptr);
  }

  void peerSends(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error; the signal raised otherwise
    // would end the test program.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::send(peer_->getHandle(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }

  // Everything the client has written so far (the peer stops reading at once).
  std::string peerReceived() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    // MSG_DONTWAIT ends the loop once the queue is empty. Each call drains what it finds, so a
    // later call returns only bytes written since.
    while ((n = ::recv(peer_->getHandle(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      bytes.append(buffer, n);
    }
    return bytes;
  }

  // The two time-outs differ so that a test can tell which one was used. Declared before client_,
  // the configuration is in place when the client is constructed and outlives it.
  ScopedConfiguration configuration_{ScopedConfiguration::entry("LocalSocketTimeoutMillisec", "300") +
                                     ScopedConfiguration::entry("SocketTimeoutMillisec", "1500")};
  InspectableClient client_;
  std::unique_ptr<Socket> peer_;
};

// A reply ends at its first zero byte, so "ab\0cd" adds only "ab", and one read adds at most 49151
// of the 60000 bytes sent. A peer that closes without sending still counts as success, with
// nothing added.
TEST_F(TelnetClientTest, OneReadOfTheReplyAppendedUpToAZeroByte) {
  struct Case {
    std::string peerSends;
    bool peerCloses;
    std::string expected;
  } cases[] = {
      {"220 ready\r\n", false, "prior:220 ready\r\n"},  // a greeting: empty request
      {"", true, "prior:"},                             // closed without a word
      {std::string("ab\0cd", 5), false, "prior:ab"},
      {std::string(60000, 'x'), false, "prior:" + std::string(49151, 'x')},
  };
  for (const Case& c : cases) {
    InspectableClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", static_cast<uint16_t>(port_)));
    ASSERT_EQ(0, server_.accept());
    std::unique_ptr<Socket> peer = server_.createAcceptedSocket();
    if (!c.peerSends.empty()) {
      ASSERT_EQ(static_cast<ssize_t>(c.peerSends.size()),
                ::send(peer->getHandle(), c.peerSends.data(), c.peerSends.size(), MSG_NOSIGNAL));
    }
    if (c.peerCloses) peer.reset();
    std::string reply = "prior:";
    EXPECT_TRUE(client.sendRequest("", reply));
    // The sizes are compared on their own, so a mismatch in the long case reports two numbers and
    // not the whole text.
    EXPECT_EQ(c.expected.size(), reply.size());
    EXPECT_TRUE(c.expected == reply);
  }
}

TEST_F(TelnetClientTest, RequestsGoOutExactlyAsGiven) {
  connectPeer();
  int handle = client_.handle();
  // Connecting again while connected succeeds and keeps the same socket.
  EXPECT_TRUE(client_.connect("127.0.0.1", static_cast<uint16_t>(port_)));
  EXPECT_EQ(handle, client_.handle());

  std::string reply;
  peerSends("22");
  // "22" is shorter than the expected "220" and does not match, though the request has been sent
  // by then.
  EXPECT_FALSE(client_.sendAndCompare("HELO x", "220"));
  EXPECT_EQ("HELO x", peerReceived());
  peerSends("220 ok");
  // An empty request writes nothing, which is why the peer later receives the <jmx> text alone.
  EXPECT_TRUE(client_.sendAndCompare("", "220"));
  peerSends("421 no");
  EXPECT_FALSE(client_.sendAndCompare("", "220"));
  peerSends("r");
  EXPECT_TRUE(client_.sendJmxRequest("a,b", reply));
  EXPECT_EQ("<jmx>a,b</jmx>", peerReceived());
  peerSends("r");
  EXPECT_TRUE(client_.sendWmiRequest("q", reply));
  EXPECT_EQ("<wmi>q</wmi>", peerReceived());
  // Both replies were appended to the same string.
  EXPECT_EQ("rr", reply);
  // The closing text is sent first; after that, requests and a second close() fail.
  EXPECT_TRUE(client_.close("QUIT\r\n"));
  EXPECT_EQ("QUIT\r\n", peerReceived());
  EXPECT_FALSE(client_.sendRequest("late", reply));
  EXPECT_FALSE(client_.close("again"));
}

// Each read that times out adds one to the counter, in the banner check as well as in a request,
// and the caller's string stays as it was.
TEST_F(TelnetClientTest, ASilentPeerTimesOutOnceCounted) {
  connectPeer();
  StatsManager* stats = StatsManager::getInstance();
  int64_t before = stats->getAttributeTimeouts();
  std::string reply = "kept";
  EXPECT_FALSE(client_.sendRequest("ping", reply));
  EXPECT_EQ(before + 1, stats->getAttributeTimeouts());
  EXPECT_EQ("kept", reply);
  EXPECT_TRUE(log_.has("ERROR", "Failed to read response."));
  EXPECT_FALSE(client_.checkSshBanner());
  EXPECT_EQ(before + 2, stats->getAttributeTimeouts());
}

TEST_F(TelnetClientTest, LoopbackTextAloneUsesTheLocalTimeOut) {
  EXPECT_TRUE(client_.connect("127.0.0.1", static_cast<uint16_t>(port_)));
  EXPECT_EQ(300000, client_.timeoutMicros());
  InspectableClient named;
  EXPECT_TRUE(named.connect("localhost", static_cast<uint16_t>(port_)));
  EXPECT_EQ(1500000, named.timeoutMicros());
}

TEST_F(TelnetClientTest, SshBanner) {
  // The bare letters "SSH" are refused, while a connection closed without any text is accepted.
  struct Case {
    const char* banner;
    bool accepted;
  } cases[] = {{"SSH-2.0-OpenSSH_9.2\r\n", true}, {"SSH", false}, {"", true}};
  for (const Case& c : cases) {
    InspectableClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", static_cast<uint16_t>(port_)));
    ASSERT_EQ(0, server_.accept());
    std::unique_ptr<Socket> peer = server_.createAcceptedSocket();
    ::send(peer->getHandle(), c.banner, strlen(c.banner), MSG_NOSIGNAL);
    // Bytes already sent still reach the client before the end of stream.
    peer.reset();
    EXPECT_EQ(c.accepted, client.checkSshBanner()) << c.banner;
  }
}

TEST_F(TelnetClientTest, FailuresToConnect) {
  std::string reply;
  // Empties the log so that the count below covers just the two calls on an unconnected client,
  // which fail without logging.
  log_.clear();
  EXPECT_FALSE(client_.sendRequest("x", reply));
  EXPECT_FALSE(client_.checkSshBanner());
  EXPECT_EQ(0u, log_.size());

  int64_t before = StatsManager::getInstance()->getAttributeTimeouts();
  int closed = testing::unusedPort();
  EXPECT_FALSE(client_.connect("127.0.0.1", static_cast<uint16_t>(closed)));
  EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:" + std::to_string(closed)));
  // A refused connection is logged but is not counted as a time-out.
  EXPECT_EQ(before, StatsManager::getInstance()->getAttributeTimeouts());
  EXPECT_TRUE(client_.connect("127.0.0.1", static_cast<uint16_t>(port_)));  // after a failure

  ConfiguratorObjAccess::deleteInstance();  // no configuration for the socket layer
  TelnetClient unconfigured;
  // Without a configuration the socket layer throws; connect() turns that into false and a DEBUG
  // line, so the exception does not reach the caller.
  EXPECT_FALSE(unconfigured.connect("127.0.0.1", static_cast<uint16_t>(port_)));
  EXPECT_TRUE(log_.has("DEBUG", "######### Socket Exception! #########"));
}

}  // namespace
}  // namespace quorvanta
