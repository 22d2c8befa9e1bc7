#include "agent_manager/Listener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "FakeClocks.h"
#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "OtherUser.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "gtest/gtest.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/win32/SocketOps.h"

namespace quorvanta {

// Base64 texts below: "10.0.0.1, 10.0.0.2" and "s3cret".
const char kConfiguration[] =
    "<?xml version=\"1.0\" ?>\n"
    "<quorvanta_agentd_config>\n"
    "    <GeneralProperties>\n"
    "        <prop>\n"
    "            <key>Server</key>\n"
    "            <value>10.0.0.1, 10.0.0.2</value>\n"
    "        </prop>\n"
    "        <prop>\n"
    "            <key>DbPassword</key>\n"
    "            <value>s3cret</value>\n"
    "        </prop>\n"
    "    </GeneralProperties>\n"
    "</quorvanta_agentd_config>\n";

const int kConnectionTimeoutMillis = 1000;
const char kUnknownAnswer[] = "FAILURE! Unable to create processor for the given request";

std::string zero(const std::string& text) { return text + std::string(1, '\0'); }

// A store whose file name can be made to raise, as a processor's fault would.
class FaultyConfiguration : public ConfigurationFileAccess {
 public:
  enum Fault { kNone, kException, kBadAlloc };
  explicit FaultyConfiguration(const std::string& fileName) : ConfigurationFileAccess(fileName) {}

  const std::string& getFileName() const override {
    if (fault == kException) throw ProcessingException(__FILE__, __LINE__, "no file name", 0);
    if (fault == kBadAlloc) throw std::bad_alloc();
    return ConfigurationFileAccess::getFileName();
  }

  std::atomic<Fault> fault{kNone};
};

// One listener serving on its own thread, over a real configuration file.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("agentd.xml", kConfiguration);
    configuration_.reset(new FaultyConfiguration(dir_.file("agentd.xml")));
    ASSERT_TRUE(configuration_->isLoaded());
    factory_.reset(new CommandProcessorFactory(configuration_.get()));
    start(kConnectionTimeoutMillis);
  }

  void start(int connectionTimeoutMillis) {
    installed_.reset(new ScopedLogger(&log_));
    Listener::openSocket(0, "127.0.0.1");
    port_ = Listener::localPort();
    ASSERT_GT(port_, 0);
    listener_.reset(new Listener(factory_.get(), connectionTimeoutMillis));
    thread_ = std::thread([this] { listener_->run(); });
  }

  void TearDown() override { stop(); }

  void stop() {
    SocketOps::setAcceptedPeerForTesting(nullptr);
    if (!thread_.joinable()) return;
    listener_->cancel();
    thread_.join();
    installed_.reset();
  }

  std::string exchange(const std::string& request) {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    return client.exchange(request);
  }

  TempDir dir_;
  std::unique_ptr<FaultyConfiguration> configuration_;
  std::unique_ptr<CommandProcessorFactory> factory_;
  RecordingLogger log_{3};  // warnings and errors: the test thread logs none of them
  std::unique_ptr<ScopedLogger> installed_;
  int port_ = -1;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

TEST_F(ListenerTest, AnswersGetConfigurationInTheFormOfTheRequest) {
  const std::string framed = exchange(frame(0, "get_configuration"));
  ASSERT_GT(framed.size(), 14u);
  const std::string document = framed.substr(13, framed.size() - 14);
  EXPECT_EQ(framedAnswer(document), framed);
  EXPECT_EQ(std::string::npos, document.find('\n'));
  EXPECT_NE(std::string::npos, document.find("<value>MTAuMC4wLjEsIDEwLjAuMC4y</value>"));
  EXPECT_NE(std::string::npos, document.find("<value>czNjcmV0</value>"));

  EXPECT_EQ(zero(document), exchange("get_configuration\n"));
  EXPECT_EQ(zero(document), exchange("get_configuration and more\n"));
}

TEST_F(ListenerTest, AnswersUnknownAndEmptyRequestsWithTheFailureText) {
  EXPECT_EQ(zero(kUnknownAnswer), exchange(""));
  EXPECT_EQ(zero(kUnknownAnswer), exchange("get\n"));
  EXPECT_EQ(framedAnswer(kUnknownAnswer), exchange(frame(9, "Get_configuration")));
}

// A listed peer that is not on this host keeps its side open until the
// answer: one found nowhere that has closed it could be a socket of this
// host that has gone since.
TEST_F(ListenerTest, ServesLoopbackAndListedPeersOnly) {
  SocketOps::setAcceptedPeerForTesting("192.0.2.7");
  EXPECT_EQ("", exchange("get\n"));
  SocketOps::setAcceptedPeerForTesting("10.0.0.2");
  LoopbackClient listed(port_);
  listed.send("get\n");
  EXPECT_EQ(zero(kUnknownAnswer), listed.readToEnd());
  SocketOps::setAcceptedPeerForTesting("10.0.0.20");
  EXPECT_EQ("", exchange("get\n"));
  SocketOps::setAcceptedPeerForTesting(nullptr);
  EXPECT_EQ(zero(kUnknownAnswer), exchange("get\n"));
  stop();  // the log is read once the listener has stopped
  EXPECT_TRUE(log_.has("WARN", "Refused connection from 192.0.2.7"));
  EXPECT_TRUE(log_.has("WARN", "Refused connection from 10.0.0.20"));
  EXPECT_FALSE(log_.has("WARN", "Refused connection from 10.0.0.2:"));
}

TEST_F(ListenerTest, HugeDeclaredLengthFollowedByACloseGetsNoAnswer) {
  EXPECT_EQ("", exchange(frameHeader(1, 0x7fffffffULL) + std::string(100000, 'x')));
  EXPECT_EQ("", exchange(frameHeader(1, 0xffffffffffffffffULL)));
  EXPECT_EQ("", exchange("QVRP\x01"));
  EXPECT_EQ(zero(kUnknownAnswer), exchange("next\n"));
}

// The second client's whole request waits until the first connection, whose
// request is not complete yet, has been answered and closed.
TEST_F(ListenerTest, ServesConnectionsOneAfterAnother) {
  stop();
  start(30000);  // the first request may take its time
  LoopbackClient first(port_);
  ASSERT_TRUE(first.connected());
  first.send("get");
  LoopbackClient second(port_);
  ASSERT_TRUE(second.connected());
  second.send("get\n");
  EXPECT_FALSE(second.receivesWithin(300)) << "served while the first connection was open";
  first.send("\n");
  EXPECT_EQ(zero(kUnknownAnswer), first.readToEnd());
  EXPECT_EQ(zero(kUnknownAnswer), second.readToEnd());
}

// A failed accept is followed by a 3000 ms sleep; the one that the cancel
// causes is not: the listener stops while the clock stands still.
TEST_F(ListenerTest, CancelEndsTheWaitingAcceptWithoutTheRetrySleep) {
  EXPECT_EQ(zero(kUnknownAnswer), exchange("get\n"));  // served, then back to accept
  testing::FakeClocks stopped;
  std::future<void> stopped_listener = std::async(std::launch::async, [this] { stop(); });
  EXPECT_EQ(std::future_status::ready, stopped_listener.wait_for(std::chrono::seconds(20)))
      << "the stop waited for the clock";
  testing::FakeClocks::advance(3600);  // lets a regression's sleep end
}

// "10.0.0.9" and "n3w" in Base64.
const char kReceived[] =
    "<quorvanta_agentd_config><GeneralProperties>"
    "<prop><key>Server</key><value>MTAuMC4wLjk=</value></prop>"
    "<prop><key>DbPassword</key><value>bjN3</value></prop>"
    "</GeneralProperties></quorvanta_agentd_config>";

TEST_F(ListenerTest, SaveConfigurationRoundTripKeepsTheBackup) {
  EXPECT_EQ(framedAnswer("SUCCESS"),
            exchange(frame(1, std::string("save_configuration ") + kReceived)));
  EXPECT_EQ(kConfiguration, dir_.read("agentd.xml.bak"));
  EXPECT_NE(std::string::npos, dir_.read("agentd.xml").find("<value>10.0.0.9</value>"));
  EXPECT_EQ("n3w", configuration_->getString("DbPassword"));

  const std::string document = exchange("get_configuration\n");
  EXPECT_NE(std::string::npos, document.find("<value>MTAuMC4wLjk=</value>"));
  EXPECT_NE(std::string::npos, document.find("<value>bjN3</value>"));
}

TEST_F(ListenerTest, RefusedSavesLeaveTheFileByteForByte) {
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"save_configuration", "FAILURE! Unable to parse the received xml payload."},
      {"save_configuration <quorvanta_agentd_config>",
       "FAILURE! Unable to parse the received xml payload."},
      {"save_configuration <other><GeneralProperties/></other>",
       "FAILURE! The received xml payload is not a quorvanta_agentd_config document."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(framedAnswer(c.answer), exchange(frame(1, c.request)));
    EXPECT_EQ(kConfiguration, dir_.read("agentd.xml"));
    EXPECT_EQ("s3cret", configuration_->getString("DbPassword"));
  }
}

TEST_F(ListenerTest, SaveIsNotTriedWhenTheBackupCannotBeWritten) {
  std::filesystem::create_directories(dir_.file("agentd.xml.bak/inside"));
  const std::string answer = exchange(frame(1, std::string("save_configuration ") + kReceived));
  EXPECT_EQ(0u, answer.find(frameHeader(1, answer.size() - 14) + "FAILURE! ")) << answer;
  EXPECT_EQ(kConfiguration, dir_.read("agentd.xml"));
  EXPECT_EQ("s3cret", configuration_->getString("DbPassword"));
}

// A peer that tries to hold the listener for as long as the listener lets
// it. It is running once constructed; finished() tells whether the listener
// closed it without an answer.
class HostilePeer {
 public:
  virtual ~HostilePeer() {}
  virtual bool finished() = 0;
};

bool answeredNothing(LoopbackClient& client) { return client.readToEnd().empty(); }

// Sends its first bytes, then (when dripping) one more every 100 ms, until the
// listener closes the connection: it never lets go by itself, so a client
// answered meanwhile was answered while it held on.
class HoldingPeer : public HostilePeer {
 public:
  HoldingPeer(int port, const std::string& start, bool drip) : client_(port) {
    client_.send(start);
    thread_ = std::thread([this, drip] {
      while (!released_ && !client_.closedByPeer()) {
        if (drip && !client_.send("x")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      closed_ = !released_;
    });
  }
  ~HoldingPeer() override {
    released_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool finished() override {
    const bool closed = qvtest::waitUntil([this] { return closed_.load(); }, 60000);
    released_ = true;
    thread_.join();
    return closed && answeredNothing(client_);
  }

 private:
  LoopbackClient client_;
  std::atomic<bool> released_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

// Another local user: its connections are refused at once, without an answer.
class OtherUserPeer : public HostilePeer {
 public:
  OtherUserPeer(int port, int connections, const std::string& request)
      : child_([port, connections, request](const std::function<void()>& ready) {
          std::vector<std::unique_ptr<LoopbackClient>> clients;
          for (int i = 0; i < connections; ++i) {
            clients.emplace_back(new LoopbackClient(port));
            if (!clients.back()->connected()) return 1;
          }
          ready();
          for (auto& client : clients) {
            if (!request.empty()) client->send(request);
            if (!answeredNothing(*client)) return 2;
          }
          return 0;
        }) {
    child_.waitReady();
  }
  bool finished() override { return child_.wait() == 0; }

 private:
  OtherUserProcess child_;
};

TEST_F(ListenerTest, HostilePeersCannotHoldTheListener) {
  const struct {
    const char* name;
    std::function<HostilePeer*(int port)> start;
  } cases[] = {
      {"another user asking for the configuration",
       [](int port) { return new OtherUserPeer(port, 1, "get_configuration\n"); }},
      {"another user holding 50 silent connections",
       [](int port) { return new OtherUserPeer(port, 50, ""); }},
      {"a silent client", [](int port) { return new HoldingPeer(port, "get_conf", false); }},
      {"a client dripping a frame of 1,000,000 bytes",
       [](int port) { return new HoldingPeer(port, frameHeader(1, 1000000), true); }},
      {"a client dripping a plain line",
       [](int port) { return new HoldingPeer(port, "get_", true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostilePeer> hostile(c.start(port_));
    EXPECT_EQ(zero(kUnknownAnswer), exchange("get\n"));
    EXPECT_TRUE(hostile->finished());
  }
  stop();
  EXPECT_TRUE(log_.has("WARN", "Refused connection from 127.0.0.1: its socket belongs to the "
                               "local user " + std::to_string(kOtherUid) + "."));
  EXPECT_TRUE(log_.has("WARN", "Closed connection from 127.0.0.1 without an answer: no whole "
                               "request within 1000 ms."));
}

TEST_F(ListenerTest, APeerThatDoesNotReadItsAnswerCannotHoldTheListener) {
  // An answer far larger than what the loopback socket buffers take.
  std::string large = kConfiguration;
  large.insert(large.find("    </GeneralProperties>"),
               "        <prop>\n            <key>Large</key>\n            <value>" +
                   std::string(12 << 20, 'x') + "</value>\n        </prop>\n");
  dir_.write("agentd.xml", large);
  // It never reads, and holds its connection open to the end of the test.
  LoopbackClient notReading(port_);
  ASSERT_TRUE(notReading.send("get_configuration\n"));
  LoopbackClient client(port_);
  client.setSilenceLimit(90);  // the answer to the other comes first, on a loaded machine slowly
  EXPECT_EQ(zero(kUnknownAnswer), client.exchange("get\n"));
  stop();
  EXPECT_TRUE(log_.has("ERROR", "Failed to send message")) << "the send time-out did not fire";
}

TEST_F(ListenerTest, FailingProcessorLeavesTheClientWithoutAnswer) {
  configuration_->fault = FaultyConfiguration::kException;
  EXPECT_EQ("", exchange("get_configuration\n"));
  configuration_->fault = FaultyConfiguration::kBadAlloc;
  EXPECT_EQ("", exchange(frame(1, "get_configuration")));
  configuration_->fault = FaultyConfiguration::kNone;
  EXPECT_EQ(zero(kUnknownAnswer), exchange("next\n"));
  stop();
  EXPECT_TRUE(log_.has("ERROR", "Exception raised while processing command[0] \"no file name\""));
  EXPECT_TRUE(log_.has("ERROR", "Exception raised while processing command: std::bad_alloc"));
}

TEST(ListenerSocketTest, ListenerNeedsTheListeningSocket) {
  ConfigurationFileAccess configuration("");
  CommandProcessorFactory factory(&configuration);
  EXPECT_THROW(Listener{&factory}, Exception);
}

}  // namespace quorvanta
