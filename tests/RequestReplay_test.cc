#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "LoopbackResponder.h"
#include "ManagerProcess.h"
#include "MetricTestSupport.h"
#include "OtherUser.h"
#include "SocketTestSupport.h"
#include "lib/AgentMetrics.h"
#include "lib/Exception.h"
#include "lib/UnitTestTask.h"
#include "platform/FileSystem.h"

namespace quorvanta {
namespace {

using testing::LoggedTest;
using testing::LoopbackResponder;
using testing::ScopedConfiguration;

struct stat statusOf(const std::string& path) {
  struct stat status = {};
  ::lstat(path.c_str(), &status);
  return status;
}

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

TEST_F(RequestReplayTest, TheResultFileIsMadeOrEmptiedWithMode0600) {
  LoopbackResponder agent(LoopbackResponder::replying("ok", "\n"));
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("ListenPort", std::to_string(agent.port())));
  dir_.write("requests.txt", "agent_check\n");
  const std::string result = dir_.file("requests.txt.result");
  const mode_t umaskBefore = ::umask(0);
  EXPECT_EQ("OK", replay(dir_.file("requests.txt")));
  EXPECT_EQ(0600u, statusOf(result).st_mode & 07777);

  writeFile(result, "an older and longer result");
  ASSERT_EQ(0, ::chmod(result.c_str(), 0644));
  EXPECT_EQ("OK", replay(dir_.file("requests.txt")));
  ::umask(umaskBefore);
  EXPECT_EQ("Request = [agent_check\n], Response = [ok]", readFile(result));
  EXPECT_EQ(0600u, statusOf(result).st_mode & 07777);
}

// What others may plant at the result path in a directory they can write is
// left as it was, and nothing is sent.
TEST_F(RequestReplayTest, APlantedResultPathIsRefused) {
  struct Case {
    const char* what;
    // Plants at the result path; returns the file that must stay unchanged.
    std::function<std::string(const TempDir& dir, const std::string& result)> plant;
  } cases[] = {
      {"link to a file of this user",
       [](const TempDir& dir, const std::string& result) {
         dir.write("shadow", "root:secret\n");
         EXPECT_EQ(0, ::symlink(dir.file("shadow").c_str(), result.c_str()));
         return dir.file("shadow");
       }},
      {"FIFO",
       [](const TempDir&, const std::string& result) {
         EXPECT_EQ(0, ::mkfifo(result.c_str(), 0666));
         return result;
       }},
      {"directory",
       [](const TempDir&, const std::string& result) {
         EXPECT_EQ(0, ::mkdir(result.c_str(), 0777));
         return result;
       }},
      {"file of another user",
       [](const TempDir&, const std::string& result) {
         writeFile(result, "theirs\n");
         EXPECT_EQ(0, ::chown(result.c_str(), kOtherUid, kOtherUid));
         return result;
       }},
      {"file with a second link",
       [](const TempDir& dir, const std::string& result) {
         dir.write("other", "kept\n");
         EXPECT_EQ(0, ::link(dir.file("other").c_str(), result.c_str()));
         return dir.file("other");
       }},
  };
  LoopbackResponder agent(LoopbackResponder::replying("ok", "\n"));
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("ListenPort", std::to_string(agent.port())));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "file of another user" && ::geteuid() != 0) continue;
    TempDir dir;
    dir.write("requests.txt", "agent_check\n");
    const std::string result = dir.file("requests.txt.result");
    const std::string kept = c.plant(dir, result);
    const struct stat before = statusOf(kept);
    const bool regular = S_ISREG(before.st_mode);
    const std::string content = regular ? readFile(kept) : "";
    MetricCommand command;
    command.args_.push_back(dir.file("requests.txt"));
    expectThrows<ProcessingException>([&] { delete agent_.runUnitTest(command); },
                                      "Failed to create the result file.");
    const struct stat after = statusOf(kept);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_nlink, after.st_nlink);
    if (regular) {
      EXPECT_EQ(content, readFile(kept));
    }
  }
  EXPECT_EQ(0, UnitTestTask::liveTasks());
  EXPECT_EQ(0u, agent.connections());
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
