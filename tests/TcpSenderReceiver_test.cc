/*
 * Drives the message reader and writer over real loopback connections, all in one thread: a client
 * sends bytes, the fixture accepts the connection, and TcpSenderReceiver works on the accepted
 * end. A request is either a binary frame or a plain text line; readMessage() tells them apart and
 * isFramed() then says which answer form to use. The remaining tests fix the byte layout of a
 * framed answer, the difference between the reading calls, and the result for a silent peer or no
 * socket.
 */
#include "agent_manager/TcpSenderReceiver.h"

#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "RecordingLogger.h"
#include "gtest/gtest.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

const char kAnswer[] = "0123456789";

// The zero byte is added by count, because a "\0" literal would be taken as an empty string and
// add nothing.
std::string zero(const std::string& text) { return text + std::string(1, '\0'); }

struct WireCase {
  const char* name;
  std::string wire;  // sent, then the client closes its sending direction
  bool ok;
  std::string message;  // handed out, zero byte included
  // Compared only when the read succeeds.
  bool framed;
  std::string error;  // the error logged on failure
};

class TcpSenderReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, listening_.create());
    // Port 0 lets the system pick a free port, which is then read back for the clients.
    ASSERT_EQ(0, listening_.listen(0, "127.0.0.1"));
    port_ = listening_.getLocalPort();
  }

  std::unique_ptr<Socket> acceptOne() {
    if (listening_.accept() != 0) return nullptr;
    std::unique_ptr<Socket> connection = listening_.createAcceptedSocket();
    // Five seconds and no microseconds, so a read that waits for missing bytes fails instead of
    // hanging the test.
    connection->setTimeouts(5, 0);
    return connection;
  }

  Socket listening_;
  int port_ = -1;
  // One receiver serves all cases of a test, so isFramed() has to be set anew by each message; the
  // "short line after a frame" case would catch a value left over.
  TcpSenderReceiver receiver_;
};

TEST_F(TcpSenderReceiverTest, ReadsEachRequestFormAndAnswersInKind) {
  // A plain line is handed out up to 2048 bytes, so this one comes back as its first 2048
  // characters and the zero byte.
  const std::string line3000(3000, 'a');
  const WireCase cases[] = {
      {"frame of type 7", frame(7, "hello"), true, zero("hello"), true, ""},
      {"frame of length 0", frame(0, ""), true, zero(""), true, ""},
      {"frame with zero bytes inside", frame(2, std::string("a\0b\n", 4)), true,
       zero(std::string("a\0b\n", 4)), true, ""},
      {"short line after a frame", "ab\n", true, zero("ab\n"), false, ""},
      {"four-byte line", "abc\nmore", true, zero("abc\n"), false, ""},
      {"plain line", "get_configuration\nrest", true, zero("get_configuration\n"), false, ""},
      {"line without its line feed", "get_configuration", true, zero("get_configuration"), false,
       ""},
      {"long line", line3000, true, zero(line3000.substr(0, 2048)), false, ""},
      {"look-alike of the magic", "QVRX\n", true, zero("QVRX\n"), false, ""},
      {"two bytes", "QV", true, zero("QV"), false, ""},
      {"empty connection", "", true, zero(""), false, ""},
      {"header cut short", "QVRP" + std::string(5, '\0'), false, "", false,
       "ERROR Failed to read from socket."},
      {"payload cut short", frameHeader(1, 100) + std::string(10, 'x'), false, "", false,
       "ERROR Failed to receive message payload."},
      {"length above the signed 32-bit range", frameHeader(1, 0x80000000ULL) + "xyz", false, "",
       false, "ERROR Failed to receive message payload."},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogger log(2);
    ScopedLogger installed(&log);
    LoopbackClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send(c.wire);
    // Closing only the sending direction gives the reader an end of stream, which completes a line
    // without a line feed, while the client can still receive the answer. The system queues the
    // connection and its bytes, so accepting afterwards is enough.
    client.closeSending();
    std::unique_ptr<Socket> connection = acceptOne();
    ASSERT_TRUE(connection);

    std::vector<char> message;
    ASSERT_EQ(c.ok, receiver_.readMessage(connection.get(), message));
    std::string expectedAnswer;
    if (c.ok) {
      EXPECT_EQ(c.message, std::string(message.begin(), message.end()));
      EXPECT_EQ(c.framed, receiver_.isFramed());
      if (receiver_.isFramed()) {
        EXPECT_TRUE(receiver_.sendFramedMessage(connection.get(), kAnswer));
        expectedAnswer = framedAnswer(kAnswer);
      } else {
        EXPECT_TRUE(receiver_.sendMessage(connection.get(), kAnswer));
        expectedAnswer = zero(kAnswer);
      }
    } else {
      EXPECT_TRUE(message.empty());
      ASSERT_FALSE(log.lines.empty());
      EXPECT_EQ(c.error, log.lines.back());
    }
    // Closing the accepted end lets readToEnd() finish. After a failed read the expected answer is
    // still empty: the peer is told nothing.
    connection.reset();
    EXPECT_EQ(expectedAnswer, client.readToEnd());
  }
}

TEST_F(TcpSenderReceiverTest, FramedAnswerOfTenBytesIsTwentyFourBytesLong) {
  LoopbackClient client(port_);
  std::unique_ptr<Socket> connection = acceptOne();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(receiver_.sendFramedMessage(connection.get(), kAnswer));
  connection.reset();
  std::string answer = client.readToEnd();
  ASSERT_EQ(24u, answer.size());
  // The header takes 13 bytes: four of magic, one of value 1 and eight of length, lowest byte
  // first. Ten characters and a zero byte follow, making 24; the length 0x0a leaves that zero byte
  // out.
  EXPECT_EQ(std::string("QVRP\x01\x0a\0\0\0\0\0\0\0", 13), answer.substr(0, 13));
}

TEST_F(TcpSenderReceiverTest, ReceiveAppendsTheMessageAndReadRawKeepsTheBareLine) {
  LoopbackClient client(port_);
  client.send("get\nline two\n");
  std::unique_ptr<Socket> connection = acceptOne();
  ASSERT_TRUE(connection);

  // The vector starts with one character to show that receive() appends: "x", "get\n" and the zero
  // byte make six bytes. The second line must remain for readRaw(), which adds no zero byte.
  std::vector<char> request(1, 'x');
  ASSERT_TRUE(receiver_.receive(connection.get(), request));
  EXPECT_EQ(std::string("xget\n\0", 6), std::string(request.begin(), request.end()));

  std::vector<char> raw;
  ASSERT_TRUE(receiver_.readRaw(connection.get(), raw));
  EXPECT_EQ("line two\n", std::string(raw.begin(), raw.end()));
}

TEST_F(TcpSenderReceiverTest, SilentPeerFailsTheReadOnceTheTimeOutPasses) {
  // The peer stalls within a line, after the magic, and after a header that promises nine bytes.
  // It keeps the connection open, so the reader sees no end of stream, which would have made "abc"
  // a complete message.
  for (const std::string& start : {std::string("abc"), std::string("QVRP"), frameHeader(1, 9)}) {
    SCOPED_TRACE(start);
    LoopbackClient client(port_);
    client.send(start);
    std::unique_ptr<Socket> connection = acceptOne();
    ASSERT_TRUE(connection);
    connection->setTimeouts(0, 200000);
    std::vector<char> message;
    EXPECT_FALSE(receiver_.readMessage(connection.get(), message));
  }
}

TEST(TcpSenderReceiverNoSocketTest, AbsentSocketReadsNothingAndSendsNothing) {
  TcpSenderReceiver receiver;
  // Starts filled to show that the read empties it: with no socket the read succeeds with an empty
  // message, while both sends fail.
  std::vector<char> message(3, 'x');
  EXPECT_TRUE(receiver.readMessage(nullptr, message));
  EXPECT_TRUE(message.empty());
  EXPECT_FALSE(receiver.sendMessage(nullptr, "x"));
  EXPECT_FALSE(receiver.sendFramedMessage(nullptr, "x"));
}

}  // namespace
}  // namespace quorvanta
