#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SocketTestSupport.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/Exception.h"
#include "lib/SocketTimeouts.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

using testing::isCloseOnExec;
using testing::isNonBlocking;

class SocketConnectTest : public testing::LoopbackServerTest {
 protected:
  testing::ScopedConfiguration configuration_;  // No time-out keys: the defaults.
};

TEST_F(SocketConnectTest, ConnectsWithTheLocalTimeoutAndStaysNonBlocking) {
  Socket client;
  ASSERT_EQ(0, client.connect("127.0.0.1", static_cast<uint16_t>(port_), 0)) << log_.all();
  EXPECT_EQ(0, client.getTimeoutSeconds());
  EXPECT_EQ(100000, client.getTimeoutMicroseconds());
  EXPECT_TRUE(isNonBlocking(client.getHandle()));
  EXPECT_TRUE(isCloseOnExec(client.getHandle()));
  EXPECT_TRUE(log_.has("DEBUG", "connect - Select timeout set to 100000 usec"));

  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> served = server_.createAcceptedSocket();
  // The client calls use the pair stored by connect; the served socket is given its own wait of 1
  // second in each call.
  EXPECT_EQ(5, client.writeWithTimeouts("ping\n", 5, nullptr));
  char line[16];
  EXPECT_EQ(5, served->readUntilChar(line, '\n', 1, sizeof(line), nullptr, 1, 0));
  EXPECT_EQ(4, served->write("pong", 4, nullptr, 1, 0));
  int32_t count = 0;
  EXPECT_EQ(4, client.readOnceWithTimeouts(line, sizeof(line), &count));
  // Nothing here puts a null after the four bytes, so the length is passed along.
  EXPECT_EQ("pong", std::string(line, 4));
}

// A non-blocking socket may see a line arrive in pieces: the byte reads wait
// for each byte instead of failing on the first one still in flight.
TEST_F(SocketConnectTest, ByteReadsOnANonBlockingSocketWaitForEachByte) {
  Socket client;
  ASSERT_EQ(0, client.connect("127.0.0.1", static_cast<uint16_t>(port_), 0));
  ASSERT_EQ(0, server_.accept());
  std::unique_ptr<Socket> served = server_.createAcceptedSocket();
  // The first two bytes are there at once and the other two follow about 30 ms later, well inside
  // the 1 second allowed for each byte: a, b, c and the newline make 4.
  ASSERT_EQ(2, served->write("ab", 2, nullptr, 0, 0));
  std::thread rest([&served] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    served->write("c\n", 2, nullptr, 0, 0);
  });
  char line[16];
  int result = client.readUntilChar(line, '\n', 1, sizeof(line), nullptr, 1, 0);
  // Joined before any check, because the thread uses served by reference and destroying a joinable
  // std::thread ends the process.
  rest.join();
  EXPECT_EQ(4, result) << log_.all();
}

TEST_F(SocketConnectTest, OtherHostTextsUseTheGeneralTimeout) {
  Socket client;
  // The choice goes by the text and not by the address behind it: localhost reaches the same
  // listener, yet gets 500000 microseconds and not 100000.
  ASSERT_EQ(0, client.connect("localhost", static_cast<uint16_t>(port_), 0)) << log_.all();
  EXPECT_EQ(0, client.getTimeoutSeconds());
  EXPECT_EQ(500000, client.getTimeoutMicroseconds());
}

TEST_F(SocketConnectTest, RefusedConnectFailsAndLeavesTheSocketOpen) {
  const int closed = testing::unusedPort();
  Socket client;
  EXPECT_EQ(-1, client.connect("127.0.0.1", static_cast<uint16_t>(closed), 0));
  EXPECT_TRUE(log_.has("ERROR", "Couldn't FD_ISSET on socket.")) << log_.all();
  // A failed connect does not close the descriptor; it stays with the Socket.
  EXPECT_TRUE(testing::isOpenDescriptor(client.getHandle()));

  Socket blocking;
  EXPECT_EQ(-1, blocking.connectBlocking("127.0.0.1", static_cast<uint16_t>(closed)));
  EXPECT_TRUE(log_.has("FATAL", "Failed to connect to host=127.0.0.1 at port=" +
                                    std::to_string(closed)));
}

// Linux drops a SYN while the listener's accept queue is full, so with a
// backlog of 0 and one connection waiting, the next connect stays pending.
TEST_F(SocketConnectTest, ConnectTimesOutWhileTheListenerQueueIsFull) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(listener, 0));
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  // The kernel completes this handshake without an accept call, so the connection fills the queue
  // and stays there.
  int waiting = testing::connectRaw(port);
  ASSERT_GE(waiting, 0);
  pollfd queued = {listener, POLLIN, 0};
  ASSERT_EQ(1, ::poll(&queued, 1, 1000));  // The first connection sits in the queue.

  Socket client;
  EXPECT_EQ(-1, client.connect("127.0.0.1", static_cast<uint16_t>(port), 0));
  EXPECT_TRUE(log_.has("DEBUG", "Connection may be in progress"));
  // rc = 0 marks a wait that ran out, here after the local 100 ms; the ERROR line below is the one
  // a refused connect logs too.
  EXPECT_TRUE(log_.has("DEBUG", "rc = 0, errno = ")) << log_.all();
  EXPECT_TRUE(log_.has("ERROR", "Couldn't FD_ISSET on socket."));
  client.close();
  ::close(waiting);
  ::close(listener);
}

TEST_F(SocketConnectTest, BadHostTextsFailBeforeConnecting) {
  Socket empty;
  EXPECT_EQ(-1, empty.connect("", static_cast<uint16_t>(port_), 0));
  Socket outOfRange;
  // 999 is above 255, the largest value one part of a dotted address can hold.
  EXPECT_EQ(-1, outOfRange.connect("999.1.1.1", static_cast<uint16_t>(port_), 0));
  EXPECT_TRUE(log_.has("FATAL", "Couldn't connect to socket"));
}

TEST_F(SocketConnectTest, BlockingConnectSetsTheSystemTimeouts) {
  Socket client;
  ASSERT_EQ(0, client.connectBlocking("127.0.0.1", static_cast<uint16_t>(port_)));
  // This getter gives milliseconds: 100 here is the 0 s and 100000 microseconds read back from
  // SO_RCVTIMEO below.
  EXPECT_EQ(100, client.getConfiguredTimeout());
  EXPECT_FALSE(isNonBlocking(client.getHandle()));
  timeval limit;
  socklen_t length = sizeof(limit);
  ASSERT_EQ(0, getsockopt(client.getHandle(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length));
  EXPECT_EQ(0, limit.tv_sec);
  EXPECT_EQ(100000, limit.tv_usec);
  // The system time-out turns a silent peer into a read time-out.
  char buffer[4];
  // A wait of 0 and 0 skips the select step, so the blocking read itself runs into SO_RCVTIMEO;
  // that is why the log says Read() and not Select().
  EXPECT_EQ(-1, client.readOnce(buffer, 4, nullptr, 0, 0));
  EXPECT_TRUE(log_.has("ERROR", "Read() timed out after 0 sec 0 ms."));
}

TEST_F(SocketConnectTest, ConfiguredTimeoutsAreStoredAsWaitPairs) {
  using testing::ScopedConfiguration;
  struct Case {
    const char* key;
    const char* value;
    const char* host;
    int seconds, microseconds;
  } cases[] = {
      {"SocketTimeoutMillisec", "1500", "localhost", 1, 500000},
      {"SocketTimeoutMillisec", "1500", "127.0.0.1", 0, 100000},
      {"LocalSocketTimeoutMillisec", "1000", "127.0.0.1", 0, 1000000},
      {"LocalSocketTimeoutMillisec", "1000", "localhost", 0, 500000},
      {"LocalSocketTimeoutMillisec", "250", "127.0.0.1", 0, 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value + " " + c.host);
    ScopedConfiguration configured(ScopedConfiguration::entry(c.key, c.value));
    Socket client;
    ASSERT_EQ(0, client.connect(c.host, static_cast<uint16_t>(port_), 0)) << log_.all();
    EXPECT_EQ(c.seconds, client.getTimeoutSeconds());
    EXPECT_EQ(c.microseconds, client.getTimeoutMicroseconds());
    // Takes this case's connection off the listener's queue, so that connections do not pile up
    // over the loop.
    ASSERT_EQ(0, server_.accept());
  }
}

// A stored 0 is a time-out of 0 (no wait), not a missing key.
TEST_F(SocketConnectTest, ZeroConfiguredTimeoutIsKept) {
  testing::ScopedConfiguration configured(
      testing::ScopedConfiguration::entry("SocketTimeoutMillisec", "0"));
  Socket client;
  // Only reads the setting for this host text; the socket is never connected.
  client.applyConfiguredTimeout("localhost");
  EXPECT_EQ(0, client.getConfiguredTimeout());
}

TEST_F(SocketConnectTest, MissingConfigurationThrows) {
  const std::string unavailable = "Cannot access ConfigurationFileAccess or xml is poorly formed.";
  {
    ConfiguratorObjAccess::deleteInstance();  // A holder without a store.
    Socket client;
    try {
      // The descriptor exists before the configuration is read, which is why the check after the
      // catch still finds it open.
      client.connect("127.0.0.1", static_cast<uint16_t>(port_), 0);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(unavailable, e.getMessage());
    }
    EXPECT_TRUE(testing::isOpenDescriptor(client.getHandle()));  // Left to the caller.
  }
  TempDir dir;
  std::string broken = dir.file("broken.xml");
  // Both elements are left unclosed, so the XML cannot be parsed; this gives the same message as a
  // holder without a store.
  writeFile(broken, "<quorvanta_agentd_config><GeneralProperties>");
  ConfiguratorObjAccess::getInstance()->initialize(broken);
  Socket blocking;
  try {
    blocking.applyConfiguredTimeout("localhost");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(unavailable, e.getMessage());
  }
}

TEST(SocketTimeoutsTest, MillisecondsBecomeAWaitPair) {
  // Exactly 1000 stays whole in the microseconds part, while 2001 becomes 2 s and 1000
  // microseconds. Negative input is not raised to zero: -5 becomes -5000 microseconds, and
  // SocketOps::wait refuses negative parts.
  struct Case {
    int millis, seconds, microseconds;
  } cases[] = {{1500, 1, 500000}, {1000, 0, 1000000}, {0, 0, 0},
               {100, 0, 100000},  {2001, 2, 1000},    {-5, 0, -5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    // No case expects -1, so an output that was never written shows up.
    int seconds = -1;
    int microseconds = -1;
    splitTimeoutMillis(c.millis, seconds, microseconds);
    EXPECT_EQ(c.seconds, seconds);
    EXPECT_EQ(c.microseconds, microseconds);
  }
}

}  // namespace
}  // namespace quorvanta
