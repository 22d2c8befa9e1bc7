// The port check and the service probes against responders on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "FakeClocks.h"
#include "LoopbackResponder.h"
#include "MetricTestSupport.h"
#include "SocketTestSupport.h"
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
  std::string probe(const std::string& service, int port, const std::string& function = "check") {
    return answerOrError(services_, function, {service, "127.0.0.1", std::to_string(port)});
  }

  TcpMetrics tcp_;
  ServiceMetrics services_;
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
  LoopbackResponder agent(LoopbackResponder::replying("3.1.0 build 42", "version"));
  log_.clear();
  EXPECT_EQ("1", answerOrError(services_, "check",
                               {"agent", "", std::to_string(agent.port()), "version"}));
  EXPECT_EQ("version", agent.received(0));
  EXPECT_TRUE(log_.has("DEBUG", "Checking on service[agent] at 127.0.0.1"));
  EXPECT_TRUE(log_.has("DEBUG", "Request = [version], Response = [3.1.0 build 42]"));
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
  EXPECT_EQ("1", answerOrError(services_, "check", {"agent", "localhost", agentPort, "second"}));
  EXPECT_EQ("second", agent.received(0));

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

}  // namespace
}  // namespace quorvanta
