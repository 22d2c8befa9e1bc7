// Every key of the request table through the test host, with arguments its
// group accepts: each reaches a registered group, but the "mqseries" and
// "cloudpage" keys, for which no group is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackResponder.h"
#include "MetricHost.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

using testing::LoopbackResponder;

// Sends one request for each key to a single running host and then judges by the log whether the
// key led to a registered group. The answers alone cannot show this, since a group may itself
// refuse a request on a machine that lacks what it measures.
TEST(MetricKeysEndToEndTest, EveryKeyReachesItsGroup) {
  LoopbackResponder smtp(LoopbackResponder::greeting("220 ready\r\n"));
  LoopbackResponder web(LoopbackResponder::replying("HTTP/1.1 200 OK\r\n\r\nup", "\r\n\r\n"));
  const std::string port = std::to_string(smtp.port());
  const std::string webPort = std::to_string(web.port());
  TempDir files;
  // The pattern w[a-z]+ in the two regular expression requests finds "world" in this text.
  files.write("data.txt", "hello world\n");
  const std::string data = files.file("data.txt");
  // The list includes host_run(echo x,wait), which has the host run a command, so the host is
  // started with EnableRemoteCommands at 1.
  MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}});
  ASSERT_TRUE(host.ready()) << host.process().err();

  // Each row pairs a request with the group expected to serve it, which often differs from the
  // key: system_load belongs to "host_cpu", host_connected_users to "host_users". Where a web
  // request has two commas in a row, the middle argument is left empty so that the port comes
  // third.
  const struct {
    std::string request;
    std::string metric;
  } reached[] = {
      {"agent_attribute_timeouts", "agent"},
      {"agent_avg_processing_time", "agent"},
      {"agent_cpu_util", "agent"},
      {"agent_failed_attributes", "agent"},
      {"agent_invalid_attributes", "agent"},
      {"agent_memory_util", "agent"},
      {"agent_check", "agent"},
      {"agent_buildtag", "agent"},
      {"agent_store_and_fwd", "agent"},
      {"agent_systemtime", "agent"},
      {"agent_uptime", "agent"},
      {"agent_stored_buffer", "agent"},
      {"agent_successful_attributes", "agent"},
      {"agent_tcp_sessions(established)", "agent"},
      {"agent_capabilities", "agent"},
      {"agent_config(ListenIP)", "agent"},
      {"agent_thread_count", "agent"},
      {"agent_current_version", "agent"},
      {"host_boottime", "host"},
      {"delegate(a,b)", "delegate"},
      {"jmx_delegate(java.lang:type=Memory,HeapMemoryUsage)", "jmx"},
      {"network_interface_collision(lo)", "network_interface"},
      {"network_interface_incoming(lo,bytes)", "network_interface"},
      {"network_interface_outgoing(lo,bytes)", "network_interface"},
      {"network_interface_total(lo,bytes)", "network_interface"},
      {"network_dns_availability(localhost)", "network_tcp"},
      {"network_listen(" + port + ")", "network_tcp"},
      {"network_tcp_port_check(127.0.0.1," + port + ")", "network_tcp"},
      {"network_tcp_service_check(smtp,127.0.0.1," + port + ")", "network_tcp_service"},
      {"network_performance_tcp_service(smtp,127.0.0.1," + port + ")", "network_tcp_service"},
      {"windows_perfmon(\\Processor(_Total)\\% Processor Time)", "perf_counter"},
      {"process_memory(quorvanta_metric_host)", "proc"},
      {"number_processes", "proc"},
      {"process_cpu(quorvanta_metric_host)", "proc"},
      {"windows_process(quorvanta_metric_host,wkset)", "proc_info"},
      {"windows_service_status(NoSuchService)", "service_state"},
      {"cpu_interrupts", "host_cpu"},
      {"system_load(avg1)", "host_cpu"},
      {"cpu_switches", "host_cpu"},
      {"cpu_utilization(all)", "host_cpu"},
      {"host_name", "host"},
      {"host_local_time", "host"},
      {"host_run(echo x,wait)", "host"},
      {"swap_in", "host_swap"},
      {"swap_out", "host_swap"},
      {"swap_size(total)", "host_swap"},
      {"host_information", "host"},
      {"host_uptime", "host"},
      {"host_connected_users", "host_users"},
      {"filesystem_device_read(sda)", "filesystem_device"},
      {"filesystem_device_write(sda)", "filesystem_device"},
      {"filesystem_checksum(" + data + ")", "filesystem_file"},
      {"filesystem_file_exists(" + data + ")", "filesystem_file"},
      {"filesystem_file_md5sum(" + data + ")", "filesystem_file"},
      {"filesystem_regexpression(" + data + ",w[a-z]+)", "filesystem_file"},
      {"filesystem_regmatch(" + data + ",w[a-z]+)", "filesystem_file"},
      {"filesystem_filesize(" + data + ")", "filesystem_file"},
      {"filesystem_time(" + data + ")", "filesystem_file"},
      {"filesystem_inode(/)", "filesystem"},
      {"filesystem_size(/)", "filesystem"},
      {"filesystem_filesystems", "filesystem"},
      {"memory_size(total)", "memory"},
      {"webpage_get(127.0.0.1,," + webPort + ")", "webpage"},
      {"webpage_performance(127.0.0.1,," + webPort + ")", "webpage"},
      {"webpage_regexpression(127.0.0.1,," + webPort + ",u[a-z])", "webpage"},
      {"wmi_delegate(Win32_Processor)", "wmi"},
  };
  const std::vector<std::string> unbuilt = {"mqseries_queue(QM1,Q1)",
                                            "mqseries_queuemanager(QM1)",
                                            "apache_server_status(127.0.0.1)"};
  // 66 rows and 3 unbuilt keys make 69. The number is kept by hand and compares these two lists
  // with nothing else, so a key added to the request table needs a row here and a new total.
  EXPECT_EQ(69u, sizeof(reached) / sizeof(reached[0]) + unbuilt.size());

  // An error code passes this check too; it just demands some answer, where a dropped connection
  // would give an empty one. The unbuilt keys must give the exact code.
  for (const auto& r : reached) EXPECT_NE("", host.request(r.request)) << r.request;
  for (const std::string& request : unbuilt) EXPECT_EQ("QVR_NOTSUPPORTED", host.request(request));
  // The registry's lookup logs this line when no group has the name; a
  // group's own refusal adds its reason to it.
  const std::string log = host.log();
  // The line feed in the search text matters: a refusal that goes on with a reason does not match.
  // Rows of one group search for the same line, so a missing group is reported once for each of
  // its keys.
  for (const auto& r : reached) {
    EXPECT_EQ(std::string::npos, log.find("Metric '" + r.metric + "' is unsupported.\n"))
        << r.request;
  }
  // Three unbuilt requests share these two group names. Finding the lines also proves that the
  // wording searched for above is the one the host logs; if it changed, the loop would pass
  // without testing anything.
  EXPECT_NE(std::string::npos, log.find("Metric 'mqseries' is unsupported.\n"));
  EXPECT_NE(std::string::npos, log.find("Metric 'cloudpage' is unsupported.\n"));
}

}  // namespace
}  // namespace quorvanta
