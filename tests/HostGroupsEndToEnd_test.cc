// The host, memory, process, service and user-parameter groups answering
// through the metric test host, as a monitoring server meets them.
#include <dirent.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "ManagerProcess.h"
#include "MetricHost.h"
#include "gtest/gtest.h"

namespace quorvanta {
namespace {

// The children of every thread of a process, zombies included.
std::string childrenOf(int pid) {
  std::string all;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return "?";
  while (struct dirent* task = readdir(dir)) {
    std::ifstream in(tasks + "/" + task->d_name + "/children");
    std::string children;
    std::getline(in, children);
    all += children;
  }
  closedir(dir);
  return all;
}

long long memTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long kib = 0;
  in >> name >> kib;
  return kib * 1024;
}

TEST(HostGroupsEndToEndTest, RemoteCommandsOnlyWhenEnabled) {
  MetricHost refusing;
  ASSERT_TRUE(refusing.ready());
  EXPECT_EQ("QVR_ERROR", refusing.request("host_run(echo x)"));

  MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}});
  ASSERT_TRUE(host.ready());
  EXPECT_EQ("x", host.request("host_run(echo x)"));
  EXPECT_EQ("a b", host.request("host_run(echo a b 2>&1,wait)"));
  EXPECT_EQ("QVR_ERROR", host.request("host_run(true)"));
  EXPECT_EQ("x,later", host.request("host_run(echo x,later)"));  // one command: commas kept

  std::string marker = host.dir().file("marker");
  EXPECT_EQ("1", host.request("host_run(sleep 0.3; echo > " + marker + ",nowait)"));
  ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::readFile(marker) == "\n"; }));
  EXPECT_EQ("", childrenOf(host.process().pid()));  // nothing left to reap
}

TEST(HostGroupsEndToEndTest, UserParametersTakeHostileArgumentsAsText) {
  MetricHost host(qvtest::Properties{{"UserParameter", "show, printf '[%s]'"}});
  ASSERT_TRUE(host.ready());
  EXPECT_EQ("[a;b][$(touch made)]['q'][`id`]", host.request("show(a;b,$(touch made),'q',`id`)"));
  EXPECT_EQ("[]", host.request("show"));
  EXPECT_NE(0, access(host.dir().file("made").c_str(), F_OK));
}

TEST(HostGroupsEndToEndTest, SystemGroupsAnswerFromThisHost) {
  TempDir state;
  setenv("QV_STATE_DIR", state.path().c_str(), 1);  // inherited: an empty service database
  MetricHost host;
  unsetenv("QV_STATE_DIR");
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(std::to_string(memTotalBytes()), host.request("memory_size"));
  EXPECT_EQ(std::to_string(memTotalBytes()), host.request("memory_size(total)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("memory_size(Total)"));
  // Tests running beside this one may run hosts of their own.
  EXPECT_LE(1, std::stoi(host.request("number_processes(quorvanta_metric_host)")));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("process_cpu"));
  EXPECT_EQ("255", host.request("windows_service_status(NoSuchService)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("host_connected_users"));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("host_boottime"));
  EXPECT_LT(0, std::stoll(host.request("host_local_time")));
  // The retriever's name of the system, then its kernel from uname.
  struct utsname system;
  ASSERT_EQ(0, uname(&system));
  const std::string information = host.request("host_information");
  EXPECT_NE(std::string::npos,
            information.find(" : Unknown Operating System ")) << information;
  EXPECT_NE(std::string::npos, information.find(" (x64 version) : " + std::string(system.sysname) +
                                                " " + system.release + " : "))
      << information;
  EXPECT_NE("QVR_ERROR", host.request("windows_process(quorvanta_metric_host,wkset)"));
  double utilisation = std::stod(host.request("cpu_utilization(all,,avg1)"));
  EXPECT_LE(0.0, utilisation);
  EXPECT_GE(100.0, utilisation);
  EXPECT_LE(0.0, std::stod(host.request("system_load(avg5)")));
  // Processors are numbered from 0 to the count of online processors less one.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_NE("QVR_ERROR", host.request("cpu_utilization(" + std::to_string(processors - 1) + ")"));
  EXPECT_EQ("QVR_ERROR", host.request("cpu_utilization(" + std::to_string(processors) + ")"));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("cpu_switches"));
}

}  // namespace
}  // namespace quorvanta
