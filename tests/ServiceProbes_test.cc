// The port check and the service probes against responders on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeClocks.h"
#include "LoopbackResponder.h"
#include "ManagerProcess.h"
#include "MetricTestSupport.h"
#include "SocketTestSupport.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/StatsManager.h"
#include "lib/win32/metrics/ServiceMetrics.h"
#include "lib/win32/metrics/TcpMetrics.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;
using testing::ScopedConfiguration;
typedef LoopbackResponder::Ending Ending;

// Generous for answers that must arrive; short where the test waits it out.
std::string localTimeout(int millis) {
  return ScopedConfiguration::entry("LocalSocketTimeoutMillisec", std::to_string(millis));
}

class ServiceProbeTest : public testing::LoggedTest {
 protected:
  // The agent probe sends only requests that name a group of this engine.
  // Some groups read the process-wide configuration when they are made.
  void SetUp() override {
    ScopedConfiguration configuration;
    CmdProcessor::resetForTesting();
    CmdProcessor::loadMetrics(nullptr, nullptr);
  }
  void TearDown() override { CmdProcessor::resetForTesting(); }

  // Loads the engine again from a configuration of these entries (aliases,
  // user parameters).
  void loadEngine(const std::string& entries) {
    engineDir_.write("agent.xml", "<quorvanta_agentd_config><GeneralProperties>" + entries +
                                      "</GeneralProperties></quorvanta_agentd_config>\n");
    store_.reset(new ConfigurationFileAccess(engineDir_.file("agent.xml")));
    ScopedConfiguration loading;
    CmdProcessor::resetForTesting();
    CmdProcessor::loadMetrics(store_.get(), nullptr);
  }

  std::string probe(const std::string& service, int port, const std::string& function = "check") {
    return answerOrError(services_, function, {service, "127.0.0.1", std::to_string(port)});
  }

  TcpMetrics tcp_;
  ServiceMetrics services_;
  TempDir engineDir_;
  std::unique_ptr<ConfigurationFileAccess> store_;
};

TEST_F(ServiceProbeTest, PortCheckOnOpenAndClosedPorts) {
  ScopedConfiguration configuration(localTimeout(5000));
  LoopbackResponder open(LoopbackResponder::silent());
  const std::string port = std::to_string(open.port());
  EXPECT_EQ("1", answerOrError(tcp_, "port", {"127.0.0.1", port}));
  EXPECT_EQ("1", answerOrError(tcp_, "port", {"", port}));  // empty host: 127.0.0.1
  EXPECT_EQ("1", answerOrError(tcp_, "port", {"", std::to_string(open.port() + 65536)}));
  EXPECT_EQ("1", answerOrError(tcp_, "port", {"", port + "x"}));
  EXPECT_EQ("0", answerOrError(tcp_, "port", {"", std::to_string(testing::unusedPort())}));
  EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:"));
  log_.clear();
  EXPECT_EQ("0", answerOrError(tcp_, "port", {"", "http"}));  // port 0
  EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:0"));

  EXPECT_EQ("InvalidArgException: Agruments missing.", answerOrError(tcp_, "port", {"127.0.0.1"}));
  EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(tcp_, "dns", {"x"}));
  EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(tcp_, "listen", {"80"}));
  EXPECT_EQ("UnsupportedException: Command unsupported.", answerOrError(tcp_, "ports", {"", port}));
}

// Every greeting service against a responder that greets rightly, wrongly,
// never, or closes at once, and against a port where nothing listens.
TEST_F(ServiceProbeTest, GreetingProbes) {
  struct Service {
    const char* name;
    const char* greeting;
    const char* wrongGreeting;
    const char* closing;  // what the server receives after a right greeting
    const char* answerWhenClosedAtOnce;
  } services[] = {
      {"smtp", "220 mail.example ESMTP ready\r\n", "421 too busy\r\n", "QUIT\n", "0"},
      {"ftp", "220 ftp ready\r\n", "22", "", "0"},
      {"pop", "+OK POP3 ready\r\n", "-ERR no\r\n", "", "0"},
      {"nntp", "200 news ready\r\n", "201 read only\r\n", "", "0"},
      {"imap", "* OK IMAP4rev1 ready\r\n", "* BYE\r\n", "a1 LOGOUT\n", "0"},
      // A banner counts when it could be read, an empty one (the server
      // closed) included; the bare text "SSH" does not.
      {"ssh", "SSH-2.0-OpenSSH_9.2\r\n", "SSH", "0\n", "1"},
  };
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    {
      ScopedConfiguration configuration(localTimeout(5000));
      LoopbackResponder right(LoopbackResponder::greeting(s.greeting));
      EXPECT_EQ("1", probe(s.name, right.port()));
      EXPECT_EQ(s.closing, right.received(0));

      LoopbackResponder wrong(LoopbackResponder::greeting(s.wrongGreeting));
      EXPECT_EQ("0", probe(s.name, wrong.port()));
      EXPECT_EQ("", wrong.received(0));

      LoopbackResponder closing(LoopbackResponder::closing());
      EXPECT_EQ(s.answerWhenClosedAtOnce, probe(s.name, closing.port()));

      EXPECT_EQ("0", probe(s.name, testing::unusedPort()));
    }
    ScopedConfiguration configuration(localTimeout(100));
    LoopbackResponder hanging(LoopbackResponder::silent());
    EXPECT_EQ("0", probe(s.name, hanging.port()));
  }
}

TEST_F(ServiceProbeTest, ConnectOnlyProbesAndTheAgentProbe) {
  {
    ScopedConfiguration configuration(localTimeout(500));
    LoopbackResponder silent(LoopbackResponder::silent());
    for (const char* service : {"http", "tcp", "agent"}) {
      EXPECT_EQ("1", probe(service, silent.port())) << service;
      EXPECT_EQ("0", probe(service, testing::unusedPort())) << service;
    }
    // The agent probe sends its request (default agent_buildtag); it
    // succeeds once connected, even when no reply comes.
    EXPECT_EQ("agent_buildtag", silent.received(2));
  }
  ScopedConfiguration configuration(localTimeout(5000));
  LoopbackResponder agent(LoopbackResponder::replying("3.1.0 build 42", "agent_current_version"));
  log_.clear();
  EXPECT_EQ("1", answerOrError(services_, "check",
                               {"agent", "", std::to_string(agent.port()), "agent_current_version"}));
  EXPECT_EQ("agent_current_version", agent.received(0));
  EXPECT_TRUE(log_.has("DEBUG", "Checking on service[agent] at 127.0.0.1"));
  EXPECT_TRUE(
      log_.has("DEBUG", "Request = [agent_current_version], Response = [3.1.0 build 42]"));
}

TEST_F(ServiceProbeTest, ArgumentsCountByTheirNumber) {
  ScopedConfiguration configuration(localTimeout(5000));
  LoopbackResponder smtp(LoopbackResponder::greeting("220 ready\r\n"));
  const std::string port = std::to_string(smtp.port());
  // The port, modulo 65536, selects the server; an empty host is 127.0.0.1.
  EXPECT_EQ("1",
            answerOrError(services_, "check", {"smtp", "", std::to_string(smtp.port() + 65536)}));
  // Five arguments: every optional one keeps its default, so the first
  // request this agent sees is the one of the four-argument probe after it.
  LoopbackResponder agent(LoopbackResponder::replying("ok", ""));
  const std::string agentPort = std::to_string(agent.port());
  log_.clear();
  answerOrError(services_, "check", {"agent", "localhost", agentPort, "first", "y"});
  EXPECT_TRUE(log_.has("DEBUG", "Checking on service[agent] at 127.0.0.1")) << log_.all();
  EXPECT_EQ("1",
            answerOrError(services_, "check", {"agent", "localhost", agentPort, "agent_uptime"}));
  EXPECT_EQ("agent_uptime", agent.received(0));

  EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(services_, "check"));
  EXPECT_EQ("InvalidArgException: Agrument missing.", answerOrError(services_, "perf"));
  EXPECT_EQ("ProcessingException: UNKNOWN service.", probe("SSH", smtp.port()));
  EXPECT_EQ("ProcessingException: UNKNOWN service.", probe("telnet", smtp.port(), "perf"));
  EXPECT_EQ("UnsupportedException: Command unsupported.",
            answerOrError(services_, "port", {"", port}));
}

TEST_F(ServiceProbeTest, PerfTimesAnAvailableServiceAndAnswersZeroOtherwise) {
  ScopedConfiguration configuration(localTimeout(5000));
  LoopbackResponder pop(LoopbackResponder::greeting("+OK ready\r\n"));
  const std::string seconds = probe("pop", pop.port(), "perf");
  ASSERT_EQ(8u, seconds.size()) << seconds;  // "0.00x000": six decimals
  EXPECT_TRUE(log_.has("DEBUG", "Timer elapsed="));
  EXPECT_FALSE(log_.has("ERROR", "Service is unavailable."));
  {
    // A probe faster than the clock's resolution still reads as a success.
    testing::FakeClocks stopped;
    EXPECT_EQ("0.000001", probe("pop", pop.port(), "perf"));
  }

  EXPECT_EQ("0.000000", probe("pop", testing::unusedPort(), "perf"));
  EXPECT_TRUE(log_.has("ERROR", "Service is unavailable."));
}

// With SIGPIPE at its default action, a write to a server that has gone
// would end the process unless the socket layer suppresses the signal.
TEST_F(ServiceProbeTest, AServerThatClosesAfterItsGreetingDoesNotEndTheProcess) {
  struct sigaction fatal = {}, previous = {};
  fatal.sa_handler = SIG_DFL;
  ASSERT_EQ(0, sigaction(SIGPIPE, &fatal, &previous));
  ScopedConfiguration configuration(localTimeout(5000));
  for (Ending ending : {Ending::kClose, Ending::kReset}) {
    LoopbackResponder gone(LoopbackResponder::greeting("220 bye\r\n", ending));
    LoopbackResponder imapGone(LoopbackResponder::greeting("* OK bye\r\n", ending));
    for (int round = 0; round < 10; ++round) {
      const std::string smtp = probe("smtp", gone.port());
      const std::string imap = probe("imap", imapGone.port());
      EXPECT_TRUE(smtp == "0" || smtp == "1") << smtp;
      EXPECT_TRUE(imap == "0" || imap == "1") << imap;
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// The agent probe's text must be a request of this engine, the way the
// request parser reads it, and must not begin like a request of the agent
// manager, whatever names the configuration gives; anything else is refused
// before it connects.
TEST_F(ServiceProbeTest, TheAgentProbeSendsMetricRequestsOnly) {
  loadEngine(ScopedConfiguration::entry("Alias", "mine:cpu_utilization") +
             ScopedConfiguration::entry("Alias", "stray:save_configuration") +
             ScopedConfiguration::entry("Alias", "Save_Configuration:agent_check") +
             ScopedConfiguration::entry("UserParameter", "custom_check, echo 1") +
             ScopedConfiguration::entry("UserParameter", "Get_Configuration, echo 1"));
  ScopedConfiguration configuration(localTimeout(200));
  LoopbackResponder agent(LoopbackResponder::replying("ok", ""));
  const std::string port = std::to_string(agent.port());
  const std::string sent = "1";
  const std::string notMetric = "InvalidArgException: The agent probe sends metric requests only.";
  const std::string manager =
      "InvalidArgException: The agent probe sends no request of the agent manager.";
  const struct {
    std::string text;
    std::string answer;
  } cases[] = {
      {"agent_buildtag", sent},  // a key of the table
      {"mqseries_queue(q1)", sent},  // one whose group is not built here
      {"apache_server_status", sent},
      {"filesystem_logreader(/var/log/app.log,error)", sent},  // log metrics
      {"windows_eventvwr(Application)", sent},
      {"mine", sent},             // an alias
      {"custom_check", sent},     // a user parameter
      {"host_cpu(util)", sent},   // a group's own name
      {"", sent},                 // nothing is sent, but the probe connects
      {"save_configuration <quorvanta_agentd_config/>", manager},
      {"Save_Configuration(<quorvanta_agentd_config/>)", manager},  // an alias
      {"SAVE_CONFIGURATION", manager},
      {"get_configuration", manager},  // a user parameter
      {"upgrade_initial x", manager},
      {"Upgrade_Append(x)", manager},
      {"upgrade_finalize", manager},
      {"stray", notMetric},  // an alias of something that is not a metric
      {"mqseries(q1)", notMetric},  // a group not built here, by its own name
      {"no_such_metric", notMetric},
      {"host_cpu(util", notMetric},
      {"agent_buildtag\n", notMetric},  // bytes the parser drops
      {" agent_buildtag", notMetric},
      {" save_configuration", notMetric},
      {std::string("agent_buildtag\0x", 16), notMetric},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer, answerOrError(services_, "check", {"agent", "127.0.0.1", port, c.text}))
        << c.text;
    if (c.answer == sent) texts.push_back(c.text);
  }
  EXPECT_EQ(notMetric, answerOrError(services_, "perf", {"agent", "127.0.0.1", port, "stray"}));
  EXPECT_EQ(manager,
            answerOrError(services_, "perf", {"agent", "127.0.0.1", port, "get_configuration"}));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], agent.received(i));
  EXPECT_EQ(texts.size(), agent.connections());
}

// A peer allowed metrics only must not reach the manager through the agent
// probe: a manager request relayed by the engine would come from its user.
TEST_F(ServiceProbeTest, TheAgentProbeDoesNotRelayAManagerRequest) {
  TempDir dir;
  const int managerPort = qvtest::freeLoopbackPort();
  const std::string config = dir.file("agentd.xml");
  // The manager's own keys; the save would allow remote commands and add a
  // user parameter.
  auto document = [&](bool encoded, bool save) {
    qvtest::Properties properties = {{"ManagerIp", "127.0.0.1"},
                                     {"ManagerPort", std::to_string(managerPort)},
                                     {"ManagerLogFile", dir.file("manager.log")},
                                     {"EnableRemoteCommands", save ? "1" : "0"}};
    if (save) properties.push_back({"UserParameter", "owned;id"});
    std::string text = "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>";
    for (const auto& p : properties) {
      const std::string value =
          encoded ? ValueElementEncoderDecoder::base64Encode(p.second) : p.second;
      text += "<prop><key>" + p.first + "</key><value>" + value + "</value></prop>";
    }
    return text + "</GeneralProperties></quorvanta_agentd_config>";
  };
  qvtest::writeFile(config, document(false, false));
  const std::string before = qvtest::readFile(config);
  qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", config},
                               {{"QV_STATE_DIR", dir.file("state")}}, dir.path());
  auto managerAnswers = [&] {
    LoopbackClient client(managerPort);
    return client.connected() && client.exchange(frame(0, "get_configuration")).size() > 13;
  };
  ASSERT_TRUE(qvtest::waitUntil(managerAnswers)) << manager.err();

  // The engine's operator named an alias like the manager's request.
  loadEngine(ScopedConfiguration::entry("Alias", "save_configuration:agent_check"));
  const std::string saved = document(true, true);
  ASSERT_EQ(std::string::npos, saved.find_first_of(",()"));
  // The probe waits briefly for a reply; the manager reads the request
  // when the probe closes.
  ScopedConfiguration configuration(localTimeout(200));
  StatsManager stats;
  CmdProcessor processor(&stats);
  for (const std::string& save :
       {"save_configuration " + saved, "save_configuration(" + saved + ")"}) {
    SCOPED_TRACE(save.substr(0, 19));
    std::string answer;
    processor.execute("network_tcp_service_check(agent,127.0.0.1," +
                          std::to_string(managerPort) + "," + save + ")",
                      answer);
    EXPECT_EQ("QVR_ERROR", answer);
    // The manager serves one connection after another: once it answers
    // again, whatever the probe sent has been handled.
    ASSERT_TRUE(managerAnswers());
    EXPECT_EQ(before, qvtest::readFile(config));
  }
}

}  // namespace
}  // namespace quorvanta
