#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ManagerProcess.h"
#include "SocketTestSupport.h"
#include "lib/AgentMetrics.h"
#include "lib/Exception.h"
#include "lib/UnitTestTask.h"
#include "platform/FileSystem.h"

namespace quorvanta {
namespace {

using testing::LoggedTest;
using testing::ScopedConfiguration;

class RequestReplayTest : public LoggedTest {
 protected:
  // Runs "unit_test" on the file and waits until its tasks have ended.
  std::string replay(const std::string& path) {
    MetricCommand command;
    command.metric_ = "agent";
    command.function_ = "unit_test";
    command.args_.push_back(path);
    std::unique_ptr<ResultInfo> result(agent_.runUnitTest(command));
    EXPECT_TRUE(qvtest::waitUntil([] { return UnitTestTask::liveTasks() == 0; }));
    return result->getValue();
  }

  AgentMetrics agent_;
  TempDir dir_;
};

TEST_F(RequestReplayTest, RefusedConnectionsLeaveNoRecord) {
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("ListenPort", std::to_string(testing::unusedPort())));
  dir_.write("requests.txt", "agent_check\nagent_buildtag\n");
  EXPECT_EQ("OK", replay(dir_.file("requests.txt")));
  EXPECT_TRUE(std::ifstream(dir_.file("requests.txt.result")).good());
  EXPECT_EQ("", dir_.read("requests.txt.result"));
  EXPECT_TRUE(log_.has("ERROR", "Failed to connect to 127.0.0.1:"));
}

TEST_F(RequestReplayTest, WithoutALoadedConfigurationNothingIsSent) {
  ConfiguratorObjAccess::deleteInstance();
  dir_.write("requests.txt", "agent_check\n");
  EXPECT_EQ("OK", replay(dir_.file("requests.txt")));
  EXPECT_EQ("", dir_.read("requests.txt.result"));
  EXPECT_FALSE(log_.has("ERROR", "Failed to connect"));
}

TEST_F(RequestReplayTest, Failures) {
  MetricCommand command;
  try {
    agent_.runUnitTest(command);
    FAIL() << "no argument accepted";
  } catch (const InvalidArgException& e) {
    EXPECT_EQ("Argument missed.", e.getMessage());
  }
  command.args_.push_back(dir_.file("missing.txt"));
  try {
    agent_.runUnitTest(command);
    FAIL() << "missing file accepted";
  } catch (const ProcessingException& e) {
    EXPECT_EQ("Input file does not exist.", e.getMessage());
  }
  EXPECT_FALSE(platform::pathExists(dir_.file("missing.txt.result")));
}

}  // namespace
}  // namespace quorvanta
