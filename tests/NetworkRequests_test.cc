// The network, delegate and web-page groups reached by their external keys
// through the hosting program, against servers on loopback.
#include <gtest/gtest.h>

#include <string>

#include "LoopbackResponder.h"
#include "MetricHost.h"
#include "SocketTestSupport.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;

TEST(NetworkRequestsTest, ExternalKeysReachTheirGroups) {
  LoopbackResponder smtp(LoopbackResponder::greeting("220 ready\r\n"));
  LoopbackResponder jmx(LoopbackResponder::replying(" 42 ", "</jmx>"));
  LoopbackResponder wmi(LoopbackResponder::replying("Intel", "</wmi>"));
  LoopbackResponder agent(LoopbackResponder::replying("3.1.0", "agent_buildtag"));
  LoopbackResponder web(LoopbackResponder::replying("HTTP/1.1 200 OK\r\n\r\nup", "\r\n\r\n"));
  const std::string smtpPort = std::to_string(smtp.port());
  const std::string webPort = std::to_string(web.port());
  const std::string agentPort = std::to_string(agent.port());
  MetricHost host({{"JmxDelegatePort", std::to_string(jmx.port())},
                   {"WmiDelegatePort", std::to_string(wmi.port())}});
  ASSERT_TRUE(host.ready()) << host.process().err();

  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      // The hosting program's delegate answers the arguments joined by ",".
      {"delegate(a,b,c)", "a,b,c"},
      {"delegate(a)", "QVR_ERROR"},
      {"network_tcp_port_check(," + smtpPort + ")", "1"},
      {"network_tcp_port_check(127.0.0.1," + std::to_string(testing::unusedPort()) + ")", "0"},
      {"network_dns_availability(localhost)", "QVR_NOTSUPPORTED"},
      {"network_listen(80)", "QVR_NOTSUPPORTED"},
      {"network_tcp_service_check(smtp,127.0.0.1," + smtpPort + ")", "1"},
      {"network_tcp_service_check(SSH,127.0.0.1," + smtpPort + ")", "QVR_ERROR"},
      // The agent probe sends its default request, and no text that is not
      // a metric request of this engine.
      {"network_tcp_service_check(agent,127.0.0.1," + agentPort + ")", "1"},
      {"network_tcp_service_check(agent,127.0.0.1," + agentPort + ",get_configuration)",
       "QVR_ERROR"},
      {"network_interface_collision(lo)", "QVR_NOTSUPPORTED"},
      {"jmx_delegate(java.lang:type=Memory,HeapMemoryUsage)", "42"},
      {"wmi_delegate(Win32_Processor)", "Intel"},
      {"webpage_get(127.0.0.1,," + webPort + ")", "HTTP/1.1 200 OK\r\n\r\nup"},
      {"webpage_regexpression(127.0.0.1,," + webPort + ",u[a-z])", "up"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, host.request(c.request)) << c.request;
  EXPECT_EQ("<jmx>java.lang:type=Memory,HeapMemoryUsage</jmx>", jmx.received(0));
  EXPECT_EQ("<wmi>Win32_Processor</wmi>", wmi.received(0));
  EXPECT_EQ("agent_buildtag", agent.received(0));
  EXPECT_EQ(1u, agent.connections());
}

}  // namespace
}  // namespace quorvanta
