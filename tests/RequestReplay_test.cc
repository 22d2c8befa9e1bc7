#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <set>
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

// The names in a directory, "." and ".." left out.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(RequestReplayTest, TheResultFileIsAlwaysANewFileOfMode0600) {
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
  const ino_t older = statusOf(result).st_ino;
  EXPECT_EQ("OK", replay(dir_.file("requests.txt")));
  ::umask(umaskBefore);
  EXPECT_EQ("Request = [agent_check\n], Response = [ok]", readFile(result));
  EXPECT_EQ(0600u, statusOf(result).st_mode & 07777);
  EXPECT_NE(older, statusOf(result).st_ino);
  EXPECT_EQ((std::set<std::string>{"requests.txt", "requests.txt.result"}), namesIn(dir_.path()));
}

// The longest request file name whose result name the system still takes:
// the temporary name the file is made under must fit as well.
TEST_F(RequestReplayTest, TheLongestNameStillGetsItsResultFile) {
  LoopbackResponder agent(LoopbackResponder::replying("ok", "\n"));
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("ListenPort", std::to_string(agent.port())));
  const std::string name(NAME_MAX - std::string(".result").size(), 'r');
  dir_.write(name, "agent_check\n");
  EXPECT_EQ("OK", replay(dir_.file(name)));
  EXPECT_EQ("Request = [agent_check\n], Response = [ok]", readFile(dir_.file(name + ".result")));
  EXPECT_EQ((std::set<std::string>{name, name + ".result"}), namesIn(dir_.path()));
}

// What others may plant at the result path in a directory they can write is
// replaced by a new file, and what it pointed to stays as it was; only a
// directory there stops the replay, before anything is sent.
TEST_F(RequestReplayTest, WhatIsPlantedAtTheResultPathIsReplacedUntouched) {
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
       [](const TempDir& dir, const std::string& result) {
         EXPECT_EQ(0, ::mkfifo(result.c_str(), 0666));
         EXPECT_EQ(0, ::link(result.c_str(), dir.file("fifo").c_str()));
         return dir.file("fifo");
       }},
      {"file of another user",
       [](const TempDir& dir, const std::string& result) {
         writeFile(result, "theirs\n");
         EXPECT_EQ(0, ::chown(result.c_str(), kOtherUid, kOtherUid));
         EXPECT_EQ(0, ::link(result.c_str(), dir.file("theirs").c_str()));
         return dir.file("theirs");
       }},
      {"file with a second link",
       [](const TempDir& dir, const std::string& result) {
         dir.write("other", "kept\n");
         EXPECT_EQ(0, ::link(dir.file("other").c_str(), result.c_str()));
         return dir.file("other");
       }},
      {"directory",
       [](const TempDir&, const std::string& result) {
         EXPECT_EQ(0, ::mkdir(result.c_str(), 0777));
         return result;
       }},
  };
  LoopbackResponder agent(LoopbackResponder::replying("ok", "\n"));
  ScopedConfiguration configuration(
      ScopedConfiguration::entry("ListenPort", std::to_string(agent.port())));
  size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "file of another user" && ::geteuid() != 0) continue;
    TempDir dir;
    dir.write("requests.txt", "agent_check\n");
    const std::string result = dir.file("requests.txt.result");
    const std::string kept = c.plant(dir, result);
    const struct stat before = statusOf(kept);
    const std::string content = S_ISREG(before.st_mode) ? readFile(kept) : "";
    const std::set<std::string> names = namesIn(dir.path());
    const bool directory = S_ISDIR(before.st_mode);
    if (directory) {
      MetricCommand command;
      command.args_.push_back(dir.file("requests.txt"));
      expectThrows<ProcessingException>([&] { delete agent_.runUnitTest(command); },
                                        "Failed to create the result file.");
      EXPECT_EQ(names, namesIn(dir.path()));
    } else {
      EXPECT_EQ("OK", replay(dir.file("requests.txt")));
      EXPECT_EQ("Request = [agent_check\n], Response = [ok]", readFile(result));
      const struct stat made = statusOf(result);
      EXPECT_TRUE(S_ISREG(made.st_mode));
      EXPECT_EQ(0600u, made.st_mode & 07777);
      EXPECT_EQ(::geteuid(), made.st_uid);
      EXPECT_EQ(1u, made.st_nlink);
      EXPECT_EQ(names, namesIn(dir.path()));
      ++connections;
    }
    const struct stat after = statusOf(kept);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(content, S_ISREG(after.st_mode) ? readFile(kept) : "");
  }
  EXPECT_EQ(0, UnitTestTask::liveTasks());
  EXPECT_EQ(connections, agent.connections());
}

// Root replays against an agent that answers "ok"; "theirs" is a directory
// of another user in the test's directory, which others may enter.
class RequestReplayAmongUsersTest : public RequestReplayTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(theirs_.c_str(), 0755));
    ASSERT_EQ(0, ::chown(theirs_.c_str(), kOtherUid, kOtherUid));
  }

  LoopbackResponder responder_{LoopbackResponder::replying("ok", "\n")};
  ScopedConfiguration configuration_{
      ScopedConfiguration::entry("ListenPort", std::to_string(responder_.port()))};
  const std::string theirs_ = dir_.file("theirs");
};

// Another user who owns the directory of the request file links a file of
// root's that everyone may write to the result path and removes the link
// again, over and over, while root replays: the file is never written.
TEST_F(RequestReplayAmongUsersTest, ALinkThatComesAndGoesAtTheResultPathIsNeverWrittenThrough) {
  const int kTries = 40;
  const std::string victim = dir_.file("victim");
  dir_.write("victim", "root's, writable by all\n");
  ASSERT_EQ(0, ::chmod(victim.c_str(), 0666));
  const std::string requests = theirs_ + "/reqs";
  dir_.write("theirs/reqs", "agent_check\n");
  const std::string result = requests + ".result";

  // The attacker's count of links made, shared with this process.
  SharedCount links;
  ASSERT_TRUE(links.valid());
  {
    OtherUserProcess attacker([&](const std::function<void()>& ready) {
      ready();
      for (;;) {  // until killed at the end of the scope
        if (::link(victim.c_str(), result.c_str()) == 0) ++links.count();
        ::unlink(result.c_str());
      }
      return 0;
    });
    ASSERT_TRUE(attacker.waitReady());
    for (int i = 0; i < kTries; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ("OK", replay(requests));
      EXPECT_EQ("root's, writable by all\n", readFile(victim));
      EXPECT_EQ(0666u, statusOf(victim).st_mode & 07777);
    }
  }
  EXPECT_GT(links.count().load(), 0);
}

// The owner of the directory above the request file's swaps that file's
// directory for a link to a directory of root's the moment root opens the
// request (inotify), try after try: root never makes or replaces a file
// there, and the result lands in the directory the request was read from.
TEST_F(RequestReplayAmongUsersTest, ADirectorySwappedForALinkAtTheOpenLeadsNoWriteElsewhere) {
  const int kTries = 40;
  const std::string rootDir = dir_.file("root");
  dir_.write("root/reqs.result", "root's\n");
  const std::string swapped = theirs_ + "/rp";
  const std::string link = theirs_ + "/link";
  SharedCount swaps;
  ASSERT_TRUE(swaps.valid());
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove_all(swapped);
    std::filesystem::remove_all(link);
    dir_.write("theirs/rp/reqs", "agent_check\n");
    ASSERT_EQ(0, ::chown(swapped.c_str(), kOtherUid, kOtherUid));
    ASSERT_EQ(0, ::symlink(rootDir.c_str(), link.c_str()));
    ASSERT_EQ(0, ::lchown(link.c_str(), kOtherUid, kOtherUid));
    OtherUserProcess attacker(swapOnOpen(swapped, link, &swaps));
    ASSERT_TRUE(attacker.waitReady());
    try {
      replay(swapped + "/reqs");
    } catch (const Exception& e) {
      ADD_FAILURE() << e.getMessage();
    }
    EXPECT_EQ(0, attacker.wait());
    EXPECT_EQ((std::set<std::string>{"reqs.result"}), namesIn(rootDir));
    EXPECT_EQ("root's\n", readFile(rootDir + "/reqs.result"));
    const std::string read = S_ISDIR(statusOf(swapped).st_mode) ? swapped : link;
    EXPECT_EQ("Request = [agent_check\n], Response = [ok]", readFile(read + "/reqs.result"));
  }
  EXPECT_GT(swaps.count().load(), 0);
}

// A user's own set-ups: the request file in their directory, or behind
// their link to a directory of theirs, gets its result beside it; their
// link to a directory of root's is refused, naming it, before anything is
// sent or made.
TEST_F(RequestReplayAmongUsersTest, LinksOnTheWayAreFollowedOnlyToTheirOwnersDirectories) {
  dir_.write("theirs/r1/reqs", "agent_check\n");
  dir_.write("root/reqs", "agent_check\n");
  for (const char* owned : {"theirs/r1", "theirs/r1/reqs"}) {
    ASSERT_EQ(0, ::chown(dir_.file(owned).c_str(), kOtherUid, kOtherUid));
  }
  for (const char* name : {"current", "rootdir"}) {
    const std::string target = dir_.file(std::string(name) == "current" ? "theirs/r1" : "root");
    ASSERT_EQ(0, ::symlink(target.c_str(), dir_.file(std::string("theirs/") + name).c_str()));
    ASSERT_EQ(0, ::lchown(dir_.file(std::string("theirs/") + name).c_str(), kOtherUid, kOtherUid));
  }
  EXPECT_EQ("OK", replay(dir_.file("theirs/r1/reqs")));
  EXPECT_EQ("OK", replay(dir_.file("theirs/current/reqs")));
  EXPECT_EQ("Request = [agent_check\n], Response = [ok]", dir_.read("theirs/r1/reqs.result"));
  EXPECT_EQ(2u, responder_.connections());

  MetricCommand command;
  command.args_.push_back(dir_.file("theirs/rootdir/reqs"));
  expectThrows<ProcessingException>(
      [&] { delete agent_.runUnitTest(command); },
      "Failed to open the request file: " + dir_.file("theirs/rootdir") +
          " is a link of the user 65534 to a directory of the user 0");
  EXPECT_EQ((std::set<std::string>{"reqs"}), namesIn(dir_.file("root")));
  EXPECT_EQ(2u, responder_.connections());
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
