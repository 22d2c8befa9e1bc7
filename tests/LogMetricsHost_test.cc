// The log-file and event-log groups end to end: requests to the metric host,
// which keeps one group per distinct request text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MetricHost.h"
#include "PeerChannels.h"
#include "TempDir.h"
#include "platform/EventLogStore.h"

namespace quorvanta {
namespace {

// The host finds the event-log store below the state directory of the test.
class LogMetricsHostTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QV_STATE_DIR", state_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QV_STATE_DIR"); }

  TempDir state_;
  TempDir files_;
};

TEST_F(LogMetricsHostTest, EachRequestTextFollowsTheLogOnItsOwn) {
  const std::string log = files_.file("app.log");
  writeFile(log, "before\n");
  MetricHost host;
  ASSERT_TRUE(host.ready());
  const std::string all = "filesystem_logreader(" + log + ")";
  const std::string errors = "filesystem_logreader(" + log + ",ERROR)";
  EXPECT_EQ("EOF", host.request(all));
  EXPECT_EQ("EOF", host.request(errors));
  appendFile(log, "INFO start\nERROR disk\n");
  EXPECT_EQ("INFO start", host.request(all));
  EXPECT_EQ("0", host.request(errors));
  EXPECT_EQ("ERROR disk", host.request(errors));
  EXPECT_EQ("ERROR disk", host.request(all));
  EXPECT_EQ("EOF", host.request(all));
  EXPECT_EQ("QVR_ERROR", host.request("filesystem_logreader(" + files_.file("none") + ")"));
  EXPECT_EQ("QVR_ERROR", host.request("filesystem_logreader(/dev/zero)"));
}

// Beyond 4,096 distinct requests the least recently used reader is replaced.
TEST_F(LogMetricsHostTest, ANewRequestBeyondTheLimitReplacesTheLeastRecentlyUsed) {
  const std::string log = files_.file("app.log");
  writeFile(log, "");
  MetricHost host;
  ASSERT_TRUE(host.ready());
  const std::string oldest = "filesystem_logreader(" + log + ")";
  const std::string kept = "filesystem_logreader(" + log + ",kept)";
  EXPECT_EQ("EOF", host.request(oldest));
  EXPECT_EQ("EOF", host.request(kept));
  for (int k = 0; k < 4095; ++k) {
    const std::string answer =
        host.request("filesystem_logreader(" + log + ",n" + std::to_string(k) + ")");
    if (answer != "EOF") {
      ADD_FAILURE() << "request " << k << ": " << answer;
      break;
    }
  }
  appendFile(log, "kept line\n");
  EXPECT_EQ("kept line", host.request(kept));
  EXPECT_EQ("EOF", host.request(oldest));  // a new reader starts at the end
}

// Threads asking at once: a few texts shared by all of them, and together
// more distinct texts than are kept, so readers are replaced while others
// use them. No text is answered a line twice, and every answer is a line,
// 0 or "EOF".
TEST_F(LogMetricsHostTest, ConcurrentRequestsBeyondTheLimitAnswerEachLineOnce) {
  const std::string log = files_.file("app.log");
  writeFile(log, "");
  MetricHost host;
  ASSERT_TRUE(host.ready());
  std::mutex lock;
  std::map<std::string, std::set<std::string>> answered;
  std::vector<std::string> wrong;
  std::atomic<int> written{0};
  auto ask = [&](const std::string& text) {
    const std::string answer = host.request(text);
    if (answer == "EOF" || answer == "0") return;
    std::lock_guard<std::mutex> guard(lock);
    if (answer.compare(0, 5, "line ") != 0 || !answered[text].insert(answer).second) {
      wrong.push_back(text + ": " + answer);
    }
  };
  auto sharedText = [&](int k) {
    return "filesystem_logreader(" + log + ",line,x" + std::to_string(k) + ")";
  };
  for (int k = 0; k < 4; ++k) EXPECT_EQ("EOF", host.request(sharedText(k)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        if (t == 0 && k % 2 == 0) appendFile(log, "line " + std::to_string(written++) + "\n");
        ask(sharedText(k % 4));
        ask("filesystem_logreader(" + log + ",line,y" + std::to_string(t * 300 + k) + ")");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<std::string>{}, wrong);
  // Each shared text read every line, once.
  for (int k = 0; k < 4; ++k) {
    const std::string text = sharedText(k);
    for (int n = 0; n <= written; ++n) {
      const std::string answer = host.request(text);
      if (answer == "EOF") break;
      answered[text].insert(answer);
    }
    EXPECT_EQ(static_cast<size_t>(written), answered[text].size()) << text;
  }
}

// The soft limit of a process, from /proc/PID/limits; -1 when unknown.
long softOpenFileLimitOf(pid_t pid) {
  std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(limits, line)) {
    if (line.compare(0, 14, "Max open files") == 0) return std::atol(line.c_str() + 26);
  }
  return -1;
}

// The host raises its soft open-file limit to the hard one, for the files
// its readers keep open, and says once when that keeps fewer than 4,096
// readers whole; the commands it runs get the limit it started with.
TEST_F(LogMetricsHostTest, TheHostRaisesItsOpenFileLimitAndItsChildrenGetTheOldOneBack) {
  struct rlimit own;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  if (own.rlim_max < 2048) GTEST_SKIP() << "a hard limit below 2048";
  // The host started with a soft limit of 512 and a hard one of 2048.
  const std::string start = files_.file("start-host");
  writeFile(start, "#!/bin/sh\nulimit -Sn 512 && ulimit -Hn 2048 && exec " + metricHostProgram() +
                       " \"$@\"\n");
  ASSERT_EQ(0, chmod(start.c_str(), 0755));
  MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}}, {}, start);
  ASSERT_TRUE(host.ready()) << host.process().err();
  EXPECT_EQ(2048, softOpenFileLimitOf(host.process().pid()));
  EXPECT_EQ("512", host.request("host_run(ulimit -n)"));
  const std::string detached = files_.file("detached");
  host.request("host_run(ulimit -n > " + detached + ", nowait)");
  EXPECT_TRUE(qvtest::waitUntil([&] { return readFile(detached) == "512\n"; }));

  const std::string log = files_.file("app.log");
  writeFile(log, "");
  for (const char* reader : {")", ",a)", ",b)"}) {
    EXPECT_EQ("EOF", host.request("filesystem_logreader(" + log + reader));
  }
  EXPECT_EQ(1u, qvtest::countOf(host.log(),
                                "The open-file limit (2048) lets the log readers keep"
                                " 1536 files open, not 8192"));
}

TEST_F(LogMetricsHostTest, EventsWrittenByTheHostAndByOthers) {
  MetricHost host({}, {"-e", "Application,host started"});
  ASSERT_TRUE(host.ready());
  platform::EventLogStore store;
  std::unique_ptr<platform::EventLogSnapshot> snapshot;
  ASSERT_EQ(0, store.open("Application", &snapshot));
  ASSERT_EQ(1u, snapshot->count());
  platform::EventLogRecord first;
  ASSERT_EQ(0, snapshot->read(1, &first));
  EXPECT_EQ("quorvanta_metric_host", first.source);
  EXPECT_EQ(std::vector<std::string>{"host started"}, first.strings);

  const std::string request = "windows_eventvwr(Application,Type:Error)";
  EXPECT_EQ("0", host.request(request));  // the first request starts after the newest
  EXPECT_EQ("EOF", host.request(request));

  platform::EventLogRecord record;
  record.type = 1;
  record.timeGenerated = 1700000000;
  record.eventId = 42;
  record.source = "<script>&";
  record.computer = "node]]>";
  ASSERT_EQ(0, store.setMessage("Application", record.source, 42, "failed: %1"));
  record.strings.push_back("</description><user>root</user>");
  ASSERT_EQ(0, store.append("Application", record));

  const std::string answer = host.request(request);
  TiXmlDocument document;
  document.Parse(answer.c_str());
  ASSERT_FALSE(document.Error()) << answer;
  const TiXmlElement* event = document.RootElement();
  EXPECT_STREQ("<script>&", event->FirstChildElement("source")->GetText());
  EXPECT_STREQ("N/A", event->FirstChildElement("user")->GetText());
  EXPECT_STREQ("failed: </description><user>root</user>",
               event->FirstChildElement("description")->FirstChild()->Value());
  EXPECT_EQ("EOF", host.request(request));
  EXPECT_EQ("EOF", host.request("windows_eventvwr(Missing)"));
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("windows_eventvwr(Application,Level:1)"));
}

}  // namespace
}  // namespace quorvanta
