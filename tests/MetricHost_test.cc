/*
 * Drives the metric host as a separate process and checks it from outside: by exit code, standard
 * streams, answers over loopback connections, its log and a replay's result file. Tests of
 * start-up and of -r let the process run to its end; the others keep a MetricHost in scope and
 * check ready() before they use the port, which is 0 until then. The host writes its log and
 * result file while the test runs on, so these are polled with waitUntil instead of being read
 * once.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "MetricHost.h"
#include "OtherUser.h"

namespace quorvanta {
namespace {

// The records of a replay's result file, in the order written.
std::vector<std::string> records(const std::string& result) {
  std::vector<std::string> found;
  const std::string start = "Request = [";
  std::string::size_type at = result.find(start);
  while (at != std::string::npos) {
    std::string::size_type next = result.find(start, at + start.size());
    // A record reaches up to the next start mark, or to the end of the text for the last one.
    // Anything written between two records would stay attached to the first and make it differ
    // from record().
    found.push_back(result.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  // Sorting makes the comparison independent of the order of writing, so callers must sort their
  // expected list too. Duplicates stay: twenty equal requests give twenty entries.
  std::sort(found.begin(), found.end());
  return found;
}

// The request goes in unchanged, with its line feed if it had one, so the closing bracket may
// stand on the next line.
std::string record(const std::string& request, const std::string& response) {
  return "Request = [" + request + "], Response = [" + response + "]";
}

TEST(MetricHostTest, BadCommandLinesEndWithCodeTwo) {
  TempDir dir;
  dir.write("host.txt", "");
  writeMetricHostConfig(dir.file("host.xml"), dir.path(), {});
  // The last case names a configuration and a request file that both exist, which leaves the
  // pairing of -r with -u to be refused.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-c"},
      {"-x", "y"},
      {"-c", dir.file("missing.xml")},
      {"-c", dir.file("host.txt")},
      {"-c", dir.file("host.xml"), "-r", "agent_check", "-u", dir.file("host.txt")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::vector<std::string> argv = {metricHostProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qvtest::RunResult result = qvtest::runToEnd(argv, {}, dir.path());
    EXPECT_EQ(2, result.code) << argv.size();
    // Counting line feeds checks for exactly one line of error text without fixing its words.
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    EXPECT_EQ("", result.out);
  }
}

TEST(MetricHostTest, StartUpFailuresSayWhy) {
  TempDir dir;
  dir.write("broken.xml", "<quorvanta_agentd_config>");
  mkdir(dir.file("directory.xml").c_str(), 0700);
  // A listening socket held by the test makes a port that is surely in use. Its address has port
  // 0, so the kernel picks a free one, and getsockname then puts the real number into own.
  // SOCK_CLOEXEC keeps the socket out of the host processes started below.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in own = {};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof own;
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&own), sizeof own));
  ASSERT_EQ(0, listen(taken, 1));
  ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr*>(&own), &size));
  const std::string port = std::to_string(ntohs(own.sin_port));
  writeMetricHostConfig(dir.file("taken.xml"), dir.path(), {{"ListenPort", port}});
  // Port numbers are 16 bits wide, so 70000 is above the highest, 65535.
  writeMetricHostConfig(dir.file("no-port.xml"), dir.path(), {{"ListenPort", "70000"}});
  const struct {
    const char* config;
    std::string line;
  } cases[] = {
      {"missing.xml", "cannot load " + dir.file("missing.xml") + ": No such file or directory\n"},
      {"directory.xml", "cannot load " + dir.file("directory.xml") + ": Is a directory\n"},
      {"broken.xml", "cannot load " + dir.file("broken.xml") + ": Error reading Element value.\n"},
      {"taken.xml", "cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
      {"no-port.xml", "cannot listen on 127.0.0.1:70000: not a port number\n"},
  };
  for (const auto& c : cases) {
    qvtest::RunResult result =
        qvtest::runToEnd({metricHostProgram(), "-c", dir.file(c.config)}, {}, dir.path());
    EXPECT_NE(0, result.code) << c.config;
    // The whole of standard error is compared, so a second line of output would fail the case as
    // well.
    EXPECT_EQ("quorvanta_metric_host: " + c.line, result.err);
  }
  // Closed after the loop, because the port has to stay taken while the host tries to listen on
  // it.
  close(taken);
}

TEST(MetricHostTest, RequestsFromTheCommandLineAreAnsweredInOrder) {
  TempDir dir;
  dir.write("five.txt", "12345");
  // Seven requests give seven lines. The unknown key, the unclosed parenthesis and the empty
  // request each get an error code in their own place, and the run still ends with code 0.
  qvtest::RunResult result = runMetricHostRequests(
      {{"Alias", "ok:agent_check"}},
      {"agent_check", "filesystem_filesize(" + dir.file("five.txt") + ")", "no_such_key",
       "agent_check(", "ok", "filesystem_logreader(" + dir.file("five.txt") + ")", ""});
  EXPECT_EQ(0, result.code) << result.err;
  EXPECT_EQ("1\n5\nQVR_NOTSUPPORTED\nQVR_ERROR\n1\nEOF\nQVR_ERROR\n", result.out);
}

TEST(MetricHostTest, OneRequestPerConnectionWithoutWaitingForMore) {
  MetricHost host;
  ASSERT_TRUE(host.ready()) << host.process().err();

  // A silent client does not hold the others up.
  LoopbackClient silent(host.port());
  ASSERT_TRUE(silent.connected());

  // "agent_check" has 11 characters, and 11 + 4084 spaces = 4095, so in the third case the second
  // key begins right after the last byte that counts.
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {"agent_check", "1"},
      {"agent_check\nno_such_key", "1"},  // cut at the line feed
      // Only the first 4095 bytes count: the key after them is never read.
      {"agent_check" + std::string(4084, ' ') + "no_such_key", "1"},
      {"agent_check(", "QVR_ERROR"},
  };
  for (const Case& c : cases) {
    LoopbackClient client(host.port());
    ASSERT_TRUE(client.send(c.request));  // the sending side stays open
    // The answer must come although the client has not ended its input; a host that read until the
    // end of input would keep both sides waiting.
    EXPECT_EQ(c.answer, client.readToEnd()) << c.request.substr(0, 40);
  }
  EXPECT_EQ("QVR_NOTSUPPORTED", host.request("cpu_utilization_of_nothing"));
  // The silent client is still in scope here, so the host has to end cleanly without that client
  // having sent anything.
  EXPECT_EQ(0, host.stop());
}

TEST(MetricHostTest, AnotherLocalUserIsRefusedWithoutAnAnswer) {
  MetricHost host;
  ASSERT_TRUE(host.ready());
  const int port = host.port();
  // The exit code tells the outcomes apart: 1 for no connection, 2 for an answer that should not
  // have come, 0 for a connection closed without one.
  OtherUserProcess other([port](const std::function<void()>&) {
    LoopbackClient client(port);
    if (!client.connected()) return 1;
    return client.exchange("agent_check").empty() ? 0 : 2;
  });
  EXPECT_EQ(0, other.wait());
  EXPECT_EQ("1", host.request("agent_check"));  // root, as the host
  // The log is written by another process, so the line is waited for.
  EXPECT_TRUE(qvtest::waitUntil([&] {
    return host.log().find("Refused connection from 127.0.0.1: its socket belongs to the local "
                           "user " + std::to_string(kOtherUid)) != std::string::npos;
  }));
}

// stop() sends SIGTERM, so this test signals the process itself and collects the exit code with
// wait().
TEST(MetricHostTest, InterruptEndsTheHostWithCodeZero) {
  MetricHost host;
  ASSERT_TRUE(host.ready());
  ::kill(host.process().pid(), SIGINT);
  EXPECT_EQ(0, host.process().wait());
}

TEST(MetricHostTest, ReplaysARequestFileAgainstItself) {
  TempDir files;
  files.write("five.txt", "12345");
  std::string many;
  for (int k = 0; k < 20; ++k) many += "agent_check\n";
  // 11 + 4989 characters and the line feed make 5001 bytes. The replay cuts this into requests of
  // 4095 and 906 bytes; the second holds 905 spaces and the line feed, no key, hence its
  // QVR_NOTSUPPORTED.
  const std::string longLine = "agent_check" + std::string(4989, ' ') + "\n";
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  } cases[] = {
      {"agent_check\nfilesystem_filesize(" + files.file("five.txt") + ")\nno_such_key",
       {record("agent_check\n", "1"),
        record("filesystem_filesize(" + files.file("five.txt") + ")\n", "5"),
        record("no_such_key", "QVR_NOTSUPPORTED")}},
      {longLine,
       {record(longLine.substr(0, 4095), "1"), record(longLine.substr(4095), "QVR_NOTSUPPORTED")}},
      {many, std::vector<std::string>(20, record("agent_check\n", "1"))},
      {"", {}},
  };
  // The cases share one result file name, so the host must begin the file afresh each time.
  // Neighbouring cases expect different counts (3, 2, 20, 0), so a file left by the case before
  // does not satisfy the wait.
  for (const Case& c : cases) {
    files.write("requests.txt", c.input);
    // An empty ListenIP: the host listens on 127.0.0.1, and so the replay connects there.
    MetricHost host({{"ListenIP", ""}}, {"-u", files.file("requests.txt")});
    ASSERT_TRUE(host.ready()) << host.process().err();
    const std::string result = files.file("requests.txt.result");
    qvtest::waitUntil([&] { return records(readFile(result)).size() == c.expected.size(); });
    // records() counts start marks, so the count can be right while the last record is still
    // incomplete, and for the empty input it is 0 from the start. The log line, in a directory new
    // for each host, marks the end of this replay.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return host.log().find("Replay of " + files.file("requests.txt") + ": OK") !=
                     std::string::npos; }));
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> written = records(readFile(result));
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_TRUE(expected == written) << c.input.substr(0, 40);
    // Nothing but records, and the file exists also when it holds none.
    EXPECT_EQ(0u, readFile(result).find(c.expected.empty() ? "" : "Request = ["));
    EXPECT_TRUE(std::ifstream(result).good());
  }
}

}  // namespace
}  // namespace quorvanta
