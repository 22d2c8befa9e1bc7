/*
 * Runs Socket against real loopback connections: reading, writing, accepting, copying, options,
 * host lookup and listen failures. In most tests acceptClient connects a raw client descriptor to
 * server_ and returns the accepted Socket, so the test plays the peer with plain send and close
 * calls while log_ collects the messages. The last two arguments of the read and write calls are
 * the wait in seconds and microseconds. In those calls a wait that runs out gives -1, a lost
 * connection or a failed select gives -99, and the count argument reports the bytes moved. A
 * Socket either owns its handle or shares it as a copy, and several tests depend on which of them
 * closes it.
 */
#include "quorvanta/Socket.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SocketTestSupport.h"
#include "lib/win32/SocketOps.h"

namespace quorvanta {
namespace {

using testing::isCloseOnExec;
using testing::isNonBlocking;
using testing::isOpenDescriptor;
using testing::sendRaw;

class SocketTest : public testing::LoopbackServerTest {};

TEST_F(SocketTest, AcceptsAndEchoesALine) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  ASSERT_NE(nullptr, connection);
  EXPECT_TRUE(connection->ownsHandle());
  // Listener and connection both carry close-on-exec, so a program started through exec does not
  // inherit them.
  EXPECT_TRUE(isCloseOnExec(server_.getHandle()));
  EXPECT_TRUE(isCloseOnExec(connection->getHandle()));
  // Accepted connections are blocking, unlike the client side that connect produces.
  EXPECT_FALSE(isNonBlocking(connection->getHandle()));
  std::string peer;
  ASSERT_EQ(0, connection->getPeerAddress(peer));
  EXPECT_EQ("127.0.0.1", peer);

  sendRaw(client, "hello\n");
  char line[64];
  // No read here can yield -7, so a count that was never written is noticed.
  int32_t count = -7;
  // The delimiter is stored and counted: five letters and the newline make 6.
  ASSERT_EQ(6, connection->readUntilChar(line, '\n', 1, sizeof(line), &count, 1, 0));
  EXPECT_EQ(6, count);
  ASSERT_EQ(6, connection->write(line, 6, &count, 1, 0));
  EXPECT_EQ(6, count);
  EXPECT_EQ(6, connection->getBytesRead());
  EXPECT_EQ(6, connection->getBytesWritten());

  char echoed[6];
  // MSG_WAITALL keeps recv waiting for all six bytes even if they arrive in pieces.
  ASSERT_EQ(6, ::recv(client, echoed, sizeof(echoed), MSG_WAITALL));
  EXPECT_EQ("hello\n", std::string(echoed, 6));
}

TEST_F(SocketTest, ReadsTimeOutWhenNothingComes) {
  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  char buffer[16];
  int32_t count = -7;
  EXPECT_EQ(-1, connection->read(buffer, 4, &count, false, 0, 50000));
  // A time-out still sets the count, here to 0.
  EXPECT_EQ(0, count);
  EXPECT_TRUE(log_.has("ERROR", "Select() timed out after 0 sec 50000 ms. errno=")) << log_.all();
  EXPECT_EQ(-1, connection->readOnce(buffer, 4, &count, 0, 50000));
  EXPECT_TRUE(log_.has("DEBUG", "readOnce: using Select. _channel ["));
  EXPECT_EQ(-1, connection->readUntilChar(buffer, '\n', 1, 5, &count, 0, 50000));
  EXPECT_TRUE(log_.has("ERROR", "Select() timed out after 0 sec 50000 ms."));
}

TEST_F(SocketTest, StoredTimeoutBoundsReads) {
  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  // The calls ending in WithTimeouts take no wait of their own and use this stored pair, 20 ms.
  connection->setTimeouts(0, 20000);
  char buffer[16];
  // The true allows the peer to close early; it does not turn a time-out into a success.
  EXPECT_EQ(-1, connection->readWithTimeouts(buffer, 4, nullptr, true));
  EXPECT_EQ(-1, connection->readOnceWithTimeouts(buffer, 4, nullptr));
  EXPECT_EQ(-1, connection->readUntilCharWithTimeouts(buffer, '\n', 1, 5, nullptr));
}

TEST_F(SocketTest, ReadWaitsAreCappedAndNegativePartsRaised) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  // Sent before the read, so the huge wait below ends at once.
  sendRaw(client, "x");
  char buffer[4];
  // Both parts are capped separately: 200000000 s becomes 100000000 and 3000000 microseconds
  // becomes 1000000, as the log line shows.
  EXPECT_EQ(1, connection->readOnce(buffer, 4, nullptr, 200000000, 3000000));
  EXPECT_TRUE(log_.has("DEBUG", "readOnce: using Select. _channel [" +
                                    std::to_string(connection->getHandle()) +
                                    "] tv_sec [100000000], tv_usec [1000000]"))
      << log_.all();
  // A negative wait is no wait: nothing has come, so it times out at once.
  EXPECT_EQ(-1, connection->readOnce(buffer, 4, nullptr, -5, 0));
  EXPECT_TRUE(log_.has("ERROR", "Select() timed out after 0 sec 0 ms."));
}

TEST_F(SocketTest, ReadOfLengthZeroReturnsAtOnce) {
  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  char buffer[1];
  // With nothing to read the call must not start its 5 second wait, since this peer sends nothing.
  EXPECT_EQ(0, connection->read(buffer, 0, nullptr, false, 5, 0));
}

TEST_F(SocketTest, PeerClosingMidReadEndsTheRead) {
  // closeAllowed decides only how an early end is reported: as the 3 bytes read so far, or as -99
  // with an ERROR line. In both cases the count is 3 and the bytes are in the buffer.
  struct Case {
    bool closeAllowed;
    int result;
    const char* level;
    const char* logged;
  } cases[] = {{true, 3, "DEBUG", "Connection was closed by client."},
               {false, -99, "ERROR", "Connection went down before all bytes were read."}};
  for (const Case& c : cases) {
    int client = -1;
    std::unique_ptr<Socket> connection = acceptClient(&client);
    sendRaw(client, "abc");
    // TCP delivers the bytes already sent before it reports the end, so the read gets abc first
    // and then the close.
    closeClient(client);
    char buffer[10];
    int32_t count = -7;
    EXPECT_EQ(c.result, connection->read(buffer, 10, &count, c.closeAllowed, 1, 0));
    EXPECT_EQ(3, count);
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_TRUE(log_.has(c.level, c.logged)) << log_.all();
  }
}

TEST_F(SocketTest, ReadAssemblesPiecesIntoTheFullLength) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  // The pause splits the data, so read has to go on after the first five bytes; its 2 second wait
  // easily covers the 20 ms gap.
  std::thread sender([client] {
    ::send(client, "12345", 5, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::send(client, "67890", 5, 0);
  });
  char buffer[10];
  int32_t count = 0;
  EXPECT_EQ(10, connection->read(buffer, 10, &count, false, 2, 0));
  // The thread must be joined before it goes out of scope, or its destructor ends the process.
  sender.join();
  EXPECT_EQ(10, count);
  EXPECT_EQ("1234567890", std::string(buffer, 10));
}

TEST_F(SocketTest, ReadOnceReportsAClosedPeerAsZero) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  closeClient(client);
  char buffer[8];
  int32_t count = -7;
  // A closed peer gives 0, which callers can tell from the -1 of a time-out.
  EXPECT_EQ(0, connection->readOnce(buffer, 8, &count, 1, 0));
  EXPECT_EQ(0, count);
}

TEST_F(SocketTest, ReadUntilCharStopsAtDelimiterLimitOrClose) {
  // The limit includes one spare byte: with 5, only the 4 letters of abcd are read and the newline
  // stays behind. The number says how many delimiters to pass, so 2 reads up to the second newline
  // and leaves the c. A close before the delimiter returns the bytes that came, without an error.
  struct Case {
    std::string sent;
    bool closeAfter;
    int number;
    size_t limit;
    int result;
    std::string read;
  } cases[] = {
      {"abcd\n", false, 1, 5, 4, "abcd"},
      {"abcdefghij\n", false, 1, 2049, 11, "abcdefghij\n"},
      {"a\nb\nc", false, 2, 2049, 4, "a\nb\n"},
      {"abc", true, 1, 2049, 3, "abc"},
      {"", true, 1, 2049, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    int client = -1;
    std::unique_ptr<Socket> connection = acceptClient(&client);
    if (!c.sent.empty()) sendRaw(client, c.sent);
    if (c.closeAfter) closeClient(client);
    char buffer[2049];
    int32_t count = -7;
    EXPECT_EQ(c.result, connection->readUntilChar(buffer, '\n', c.number, c.limit, &count, 1, 0));
    EXPECT_EQ(c.result, count);
    EXPECT_EQ(c.read, std::string(buffer, c.result > 0 ? c.result : 0));
  }
}

TEST_F(SocketTest, ReadUntilCharLeavesWhatFollowsTheDelimiter) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  sendRaw(client, "ab\ncd");
  char buffer[16];
  // The read must take nothing past the newline from the socket, or the next call would miss cd.
  EXPECT_EQ(3, connection->readUntilChar(buffer, '\n', 1, sizeof(buffer), nullptr, 1, 0));
  EXPECT_EQ(2, connection->readOnce(buffer, sizeof(buffer), nullptr, 1, 0));
  EXPECT_EQ("cd", std::string(buffer, 2));
}

// The time-out bounds the wait before every byte, not only the first.
TEST_F(SocketTest, ByteReadsTimeOutOnAPeerThatStallsMidLine) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  sendRaw(client, "get_con");
  char buffer[64];
  // Seven bytes arrive at once, then the wait for the eighth runs out after 100 ms. The result is
  // -1 and not 7, so a stalled line is not mistaken for a complete one.
  EXPECT_EQ(-1, connection->readUntilChar(buffer, '\n', 1, sizeof(buffer), nullptr, 0, 100000));
  sendRaw(client, "figuration");
  EXPECT_EQ(-1, connection->readUntilString(buffer, "\r\n", sizeof(buffer), nullptr, 0, 100000));
}

TEST_F(SocketTest, ReadUntilStringFindsOverlappingTerminators) {
  // After a mismatch the search must fall back to the longest start of the terminator that still
  // fits. In ababac, aba matches abac, then b does not; the last a and this b already form ab, so
  // the match ends at byte 6. Starting afresh would miss it. For the GET text, 5 bytes and the 4
  // of the terminator make 9, and body stays unread. A limit of 4 gives 3 characters and the
  // closing null.
  struct Case {
    std::string sent;
    const char* terminator;
    size_t limit;
    int result;
  } cases[] = {
      {"aab", "ab", 64, 3},
      {"ababac", "abac", 64, 6},
      {"GET /\r\n\r\nbody", "\r\n\r\n", 64, 9},
      {"xyzxyz", "zz", 4, 3},
      {"anything", "", 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    int client = -1;
    std::unique_ptr<Socket> connection = acceptClient(&client);
    sendRaw(client, c.sent);
    char buffer[64];
    int32_t count = -7;
    EXPECT_EQ(c.result,
              connection->readUntilString(buffer, c.terminator, c.limit, &count, 1, 0));
    EXPECT_EQ(c.result, count);
    // Building the string without a length relies on readUntilString ending the buffer with a
    // null.
    EXPECT_EQ(c.sent.substr(0, c.result), std::string(buffer));
  }
}

TEST_F(SocketTest, ReadUntilStringReturnsWhatCameBeforeAClose) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  sendRaw(client, "partial");
  closeClient(client);
  char buffer[64];
  // Unlike a time-out, a close hands back the 7 bytes read so far, although the terminator never
  // came.
  EXPECT_EQ(7, connection->readUntilString(buffer, "\n", sizeof(buffer), nullptr, 1, 0));
  EXPECT_STREQ("partial", buffer);
}

// With SIGPIPE back at its default, a send without MSG_NOSIGNAL would end the test.
TEST_F(SocketTest, WriteToAClosedPeerFailsWithoutASignal) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  closeClient(client);
  struct sigaction previous;
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof(fallback));
  // The library start sets SIGPIPE to be ignored, which would hide a signal raised by write.
  fallback.sa_handler = SIG_DFL;
  ASSERT_EQ(0, sigaction(SIGPIPE, &fallback, &previous));
  int result = 0;
  // The first write after the peer closed can still succeed, because the kernel learns of the
  // reset only from the answer. Up to 50 tries, 10 ms apart, give that answer time to arrive.
  for (int attempt = 0; attempt < 50 && result >= 0; ++attempt) {
    result = connection->write("data", 4, nullptr, 1, 0);
    if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The signal setting belongs to the whole process, so it is put back for the tests that follow.
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(-99, result);
  EXPECT_TRUE(log_.has("ERROR", "write failed.")) << log_.all();
}

TEST_F(SocketTest, WriteEndsWhenTheSystemSendTimeoutRunsOut) {
  int client = -1;
  std::unique_ptr<Socket> connection = acceptClient(&client);
  ASSERT_EQ(0, connection->setSystemTimeouts(100));
  // The peer never reads: once both buffers are full the send times out.
  const std::string block(1 << 20, 'x');
  int result = 0;
  // 64 blocks of 1048576 bytes are 64 MiB, meant to be more than the two socket buffers hold. The
  // wait of 0 and 0 leaves the 100 ms system limit to end the send.
  for (int attempt = 0; attempt < 64 && result >= 0; ++attempt) {
    result = connection->write(block.data(), static_cast<int32_t>(block.size()), nullptr, 0, 0);
  }
  EXPECT_EQ(-1, result);
  closeClient(client);
}

TEST_F(SocketTest, WriteWithANegativeWaitPartFails) {
  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  // The pair is stored as given. Reads raise a negative part to zero, but write passes it on and
  // fails with -99.
  connection->setTimeouts(0, -1);
  EXPECT_EQ(0, connection->getTimeoutSeconds());
  EXPECT_EQ(-1, connection->getTimeoutMicroseconds());
  EXPECT_EQ(-99, connection->writeWithTimeouts("x", 1, nullptr));
  EXPECT_TRUE(log_.has("DEBUG", "write: using select. _channel ["));
  EXPECT_TRUE(log_.has("ERROR", "Select() failed"));
}

TEST_F(SocketTest, ClosingTheOwnerWakesABlockedAcceptOnACopy) {
  Socket local(server_);  // Shares the listening handle, does not own it.
  EXPECT_FALSE(local.ownsHandle());
  int result = 0;
  std::thread acceptor([&local, &result] { result = local.accept(); });
  // Gives the thread time to block inside accept before the owner closes the handle.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Read before close, since a closed Socket no longer knows its number.
  const int listening = server_.getHandle();
  // On Linux a bare close of a descriptor does not wake an accept blocked in another thread. If
  // closing the owner did no more than that, the join below would hang.
  server_.close();
  acceptor.join();
  EXPECT_EQ(-1, result);
  EXPECT_TRUE(log_.has("ERROR", "Failed to accept. errno=")) << log_.all();
  EXPECT_TRUE(log_.has("DEBUG", "Closing channel " + std::to_string(listening) + ", Time = "));

  // The copy forgets the handle without closing it: a descriptor that reuses
  // the number survives the copy.
  int reused = ::dup(STDERR_FILENO);
  // dup returns the lowest free number, so reused can get the one the listener gave up, which
  // local still holds. Closing it here would hit a stranger's descriptor.
  local.close();
  EXPECT_EQ(Socket::kNoHandle, local.getHandle());
  EXPECT_TRUE(isOpenDescriptor(reused));
  ::close(reused);
}

// A listener's system time-outs end a wait in accept, which is no failure,
// and bound every connection it accepts without a call per connection.
TEST_F(SocketTest, ListenerTimeoutsEndAcceptQuietlyAndPassToConnections) {
  // The limit is 50 ms. When it runs out accept returns -1, but without the ERROR line that a real
  // failure logs.
  ASSERT_EQ(0, server_.setSystemTimeouts(50));
  EXPECT_EQ(-1, server_.accept());
  EXPECT_FALSE(log_.has("ERROR", "Failed to accept")) << log_.all();

  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  ASSERT_NE(nullptr, connection);
  char buffer[16];
  int32_t count = -7;
  const auto start = std::chrono::steady_clock::now();
  // A wait of 0 and 0 skips select, so only the limit taken over from the listener ends this read;
  // without it the call would block for good.
  EXPECT_EQ(-1, connection->readOnce(buffer, sizeof(buffer), &count, 0, 0));
  // The bound is far above 50 ms, so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(log_.has("ERROR", "Read() timed out after 0 sec 0 ms.")) << log_.all();
}

TEST_F(SocketTest, DestroyingACopyLeavesTheHandleOpen) {
  { Socket copy(server_); }
  Socket assigned;
  assigned = server_;
  // Self-assignment must leave the shared handle usable.
  assigned = assigned;
  // Closing a copy only makes it forget the handle; server_ still listens and accepts below.
  assigned.close();
  EXPECT_TRUE(isOpenDescriptor(server_.getHandle()));
  EXPECT_NE(nullptr, acceptClient(nullptr));
}

TEST_F(SocketTest, AssigningOverAnOwnedSocketClosesItsHandle) {
  Socket owner;
  ASSERT_EQ(0, owner.create());
  // Kept because the assignment replaces the number, and the old descriptor is checked afterwards.
  int handle = owner.getHandle();
  // The target first has to give up the descriptor it owns, or that one would leak; after that it
  // is only a sharing copy of server_.
  owner = server_;
  EXPECT_EQ(server_.getHandle(), owner.getHandle());
  EXPECT_FALSE(owner.ownsHandle());
  EXPECT_FALSE(isOpenDescriptor(handle));
}

TEST_F(SocketTest, AcceptedConnectionIsHandedOverOnce) {
  int client = -1;
  std::unique_ptr<Socket> connection;
  {
    Socket local(server_);
    // Connecting first means the accept below finds a connection and does not wait.
    ASSERT_GE(client = testing::connectRaw(port_), 0);
    clients_.push_back(client);
    ASSERT_EQ(0, local.accept());
    // Ownership moves to the returned Socket, so a second call has nothing to give and returns
    // null, and the end of local does not close the connection.
    connection = local.createAcceptedSocket();
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(nullptr, local.createAcceptedSocket());
  }
  // The acceptor is gone; the connection it handed over still works.
  sendRaw(client, "ok");
  char buffer[2];
  EXPECT_EQ(2, connection->read(buffer, 2, nullptr, false, 1, 0));
  int handle = connection->getHandle();
  connection.reset();
  // The handed-over Socket owns its descriptor and closes it when destroyed.
  EXPECT_FALSE(isOpenDescriptor(handle));
}

TEST_F(SocketTest, AConnectionNeverHandedOverIsClosedByItsAcceptor) {
  // Both connections complete in the listener's queue, so each accept below takes one of them
  // without waiting.
  int first = testing::connectRaw(port_);
  int second = testing::connectRaw(port_);
  clients_.push_back(first);
  clients_.push_back(second);
  ASSERT_EQ(0, server_.accept());
  ASSERT_EQ(0, server_.accept());  // Replaces the first, which is closed.
  char byte;
  // recv returning 0 means the server side has closed this connection.
  EXPECT_EQ(0, ::recv(first, &byte, 1, 0));
  std::unique_ptr<Socket> connection = server_.createAcceptedSocket();
  ASSERT_NE(nullptr, connection);
  sendRaw(second, "z");
  EXPECT_EQ(1, connection->readOnce(&byte, 1, nullptr, 1, 0));
}

TEST_F(SocketTest, InjectedPeerAddressIsRecordedOnAccept) {
  SocketOps::setAcceptedPeerForTesting("192.0.2.7");
  std::unique_ptr<Socket> connection = acceptClient(nullptr);
  // The injected address applies to accepts until it is cleared with null; left in place it would
  // also mark the later connection.
  SocketOps::setAcceptedPeerForTesting(nullptr);
  std::string peer;
  ASSERT_EQ(0, connection->getPeerAddress(peer));
  EXPECT_EQ("192.0.2.7", peer);
  // The four parts 192, 0, 2 and 7 are C0, 00, 02 and 07 in hex; htonl puts them in network order,
  // as sin_addr stores them.
  EXPECT_EQ(htonl(0xC0000207u), connection->getPeerSocketAddress().sin_addr.s_addr);

  std::unique_ptr<Socket> real = acceptClient(nullptr);
  ASSERT_EQ(0, real->getPeerAddress(peer));
  EXPECT_EQ("127.0.0.1", peer);
}

TEST_F(SocketTest, AdoptedHandleKeepsTheGivenPeer) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  // A Unix socket pair has no IP peer, so the address reported below can come only from this
  // structure.
  sockaddr_in chosen = loopbackAddress(0);
  ASSERT_EQ(1, inet_pton(AF_INET, "198.51.100.9", &chosen.sin_addr));
  {
    // The Socket takes over pair[0] and closes it at the end of the block; pair[1] stays with the
    // test.
    Socket adopted(pair[0], &chosen);
    std::string peer;
    ASSERT_EQ(0, adopted.getPeerAddress(peer));
    EXPECT_EQ("198.51.100.9", peer);
    EXPECT_EQ(4, adopted.write("ping", 4, nullptr, 0, 0));
  }
  EXPECT_FALSE(isOpenDescriptor(pair[0]));
  ::close(pair[1]);
}

TEST(SocketResolveTest, ResolvesDottedTextsAndNames) {
  // In 127.0.1 the last part fills the two low bytes, which gives 127.0.0.1. The text with padded
  // zeros is refused; the classic reading takes a leading zero as octal, where 0127 is 87 and not
  // 127.
  struct Case {
    const char* host;
    int result;
    std::string address;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1"},
      {"203.0.113.40", 0, "203.0.113.40"},  // Copied, never looked up.
      {"127.0.1", 0, "127.0.0.1"},          // Three parts go to the lookup.
      {"localhost", 0, "127.0.0.1"},
      {"0127.0000.0000.0001", -1, "unchanged"},
      {"", -1, "unchanged"},
      {nullptr, -1, "unchanged"},
      {"CMIYTZN_ZZEBVGDG_YERSRQJBX_GU_JAK_AZM_KJ_CLOFL", -1, "unchanged"},
  };
  RecordingLogger log;
  {
    ScopedLogger installed(&log);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
      // Set anew for each case, so a failed lookup can be seen to leave the caller's string alone.
      std::string address = "unchanged";
      EXPECT_EQ(c.result, Socket::resolveHost(c.host, address));
      EXPECT_EQ(c.address, address);
    }
  }
  // Failed lookups log nothing either; the result alone tells the caller.
  EXPECT_EQ(0u, log.size()) << log.all();
}

TEST_F(SocketTest, BufferSizeIsCappedAndMustBePositive) {
  Socket socket;
  ASSERT_EQ(0, socket.create());
  // 100000 is cut to 49152 before it reaches the kernel, so the doubled value read back is 98304.
  EXPECT_EQ(0, socket.setBufferSize(3, 100000));
  int size = 0;
  socklen_t length = sizeof(size);
  ASSERT_EQ(0, getsockopt(socket.getHandle(), SOL_SOCKET, SO_SNDBUF, &size, &length));
  EXPECT_EQ(2 * 49152, size);  // Linux reports twice the size it was given.
  EXPECT_EQ(-1, socket.setBufferSize(1, 0));
  EXPECT_TRUE(log_.has("ERROR", "Invalid argument=0. Must be > 0"));
}

TEST_F(SocketTest, OptionsOnAnOpenAndAClosedSocket) {
  Socket socket;
  ASSERT_EQ(0, socket.create());
  EXPECT_EQ(0, socket.setKeepAlive(1));
  // Switches lingering on with 7 seconds, which SO_LINGER returns below.
  EXPECT_EQ(0, socket.setLinger(1, 7));
  linger option;
  socklen_t length = sizeof(option);
  ASSERT_EQ(0, getsockopt(socket.getHandle(), SOL_SOCKET, SO_LINGER, &option, &length));
  EXPECT_EQ(7, option.l_linger);
  EXPECT_EQ(0, socket.setLinger(0, 7));
  // From here on there is no handle, so every option call fails, and each logs the option it could
  // not set.
  socket.close();
  EXPECT_EQ(-1, socket.setKeepAlive(1));
  EXPECT_TRUE(log_.has("ERROR", "setsockopt() to KEEP_ALIVE failed."));
  EXPECT_EQ(-1, socket.setLinger(0, 0));
  EXPECT_TRUE(log_.has("ERROR", "setsockopt() to NON-LINGER failed"));
  EXPECT_EQ(-1, socket.setBufferSize(2, 10));
  EXPECT_TRUE(log_.has("ERROR", "setsockopt() RCVBUF = 10 failed!"));
}

TEST_F(SocketTest, ListenFailuresAreReported) {
  // The numbers are Linux errno values. 98 is EADDRINUSE, since server_ already holds the port; 22
  // is EINVAL, for a text that is no address.
  struct Case {
    const char* address;
    std::string logged;
  } cases[] = {{"127.0.0.1", "Failed to bind. errno=98"},
               {"not-an-address", "Failed to bind. errno=22"}};
  for (const Case& c : cases) {
    Socket second;
    ASSERT_EQ(0, second.create());
    EXPECT_EQ(-1, second.listen(static_cast<uint16_t>(port_), c.address));
    EXPECT_TRUE(log_.has("FATAL", c.logged)) << log_.all();
  }
  Socket unknown;
  ASSERT_EQ(0, unknown.create());
  // The service name is looked up first, and an unknown one ends the call with its own message.
  EXPECT_EQ(-1, unknown.listenOnService("no-such-service-here", "tcp"));
  EXPECT_TRUE(log_.has("FATAL", "Couldn't find service: no-such-service-here"));
}

// A logger that, as a real one writing to a file may, changes errno.
class ErrnoChangingLogger : public RecordingLogger {
 public:
  void error(const std::string& m, const char* file, int line) override {
    RecordingLogger::error(m, file, line);
    // Set after the base class has recorded the message, so ENOSPC is what remains once logging
    // returns.
    errno = ENOSPC;
  }
  void fatal(const std::string& m, const char* file, int line) override {
    RecordingLogger::fatal(m, file, line);
    errno = ENOSPC;
  }
};

// The caller reads why a listen failed from errno, after the failure was
// logged: every failing step leaves its own reason there.
TEST(SocketListenErrnoTest, EveryFailingStepLeavesItsReasonInErrno) {
  ErrnoChangingLogger log;
  ScopedLogger installed(&log);
  Socket closed;  // never made: each option fails with EBADF
  // Cleared first, so EBADF can come only from the listen call.
  errno = 0;
  EXPECT_EQ(-1, closed.listen(0, "127.0.0.1"));
  // ENOSPC here would mean that the logger's change had reached the caller; listen has to keep the
  // reason across the log call.
  EXPECT_EQ(EBADF, errno) << log.all();
  EXPECT_TRUE(log.has("ERROR", "setsockopt() RCVBUF")) << log.all();
}

TEST(SocketHostNameTest, LocalHostNameFitsFifteenBytes) {
  char real[256] = {0};
  // One byte less than the zeroed array, so the name ends in a null even if it is cut.
  ASSERT_EQ(0, gethostname(real, sizeof(real) - 1));
  Socket socket;
  std::string name;
  // The 15 bytes include the closing null: a name of 14 characters just fits, and one of 15 must
  // fail.
  if (std::strlen(real) < 15) {
    EXPECT_EQ(0, socket.getLocalHostName(name));
    EXPECT_EQ(real, name);
  } else {
    EXPECT_EQ(-1, socket.getLocalHostName(name));
  }
}

}  // namespace
}  // namespace quorvanta
