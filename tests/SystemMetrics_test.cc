/*
 * Calls metric functions by name and compares the text answer, or the exception type and message,
 * with the expected one. Most tests take their SystemMetrics from the fixture's hostWith(), which
 * writes a configuration file and loads it into the ConfiguratorObjAccess singleton before the
 * group is constructed. That singleton outlives a test, so the fixture deletes it on both sides.
 * The later tests need no configuration: they check static text helpers, a configured shell
 * command given awkward arguments, and groups that refuse the functions asked of them.
 */
#include "lib/SystemMetrics.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "CounterFixture.h"
#include "ManagerProcess.h"
#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/CustomMetrics.h"
#include "lib/DataRetriever.h"
#include "lib/UsersMetrics.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/metrics/KernelMetrics.h"
#include "platform/HostNames.h"

namespace quorvanta {
namespace {

class HostGroupTest : public ::testing::Test {
 protected:
  HostGroupTest() { ConfiguratorObjAccess::deleteInstance(); }
  ~HostGroupTest() override { ConfiguratorObjAccess::deleteInstance(); }

  // The group "host" over a configuration with these properties.
  std::unique_ptr<SystemMetrics> hostWith(const qvtest::Properties& properties) {
    // Each call rewrites the same agent.xml, so the old instance has to go first; otherwise a loop
    // over several property values would keep working with an instance made for an earlier value.
    ConfiguratorObjAccess::deleteInstance();
    std::string path = dir_.file("agent.xml");
    qvtest::writeConfig(path, properties);
    ConfiguratorObjAccess::getInstance()->initialize(path);
    return std::unique_ptr<SystemMetrics>(new SystemMetrics());
  }

  // Holds agent.xml and the files that commands write; it lives as long as the fixture, so a
  // background command still finds its directory.
  TempDir dir_;
};

// Both ways of having no configuration end in the same message from the constructor: initialize()
// not called at all, and initialize() called on a file that does not exist.
TEST_F(HostGroupTest, NeedsALoadedConfiguration) {
  expectThrows<Exception>([] { SystemMetrics host; },
                          "Cannot access ConfigurationFileAccess or xml is poorly formed.");
  ConfiguratorObjAccess::getInstance()->initialize(dir_.file("missing.xml"));
  expectThrows<Exception>([] { SystemMetrics host; },
                          "Cannot access ConfigurationFileAccess or xml is poorly formed.");
}

TEST_F(HostGroupTest, RunIsAllowedOnlyByEnableRemoteCommandsOfExactlyOne) {
  // "2" and "-1" are here because a test for any non-zero number would let them through; the
  // property left out altogether is refused as well.
  for (const char* value : {"0", "2", "-1", "yes", ""}) {
    auto host = hostWith({{"EnableRemoteCommands", value}});
    expectFailure<ProcessingException>(*host, "run", {"echo x"}, "Remote is not allowed.");
  }
  auto defaulted = hostWith({});
  expectFailure<ProcessingException>(*defaulted, "run", {"echo x"}, "Remote is not allowed.");
}

TEST_F(HostGroupTest, RunModes) {
  auto host = hostWith({{"EnableRemoteCommands", "1"}});
  EXPECT_EQ("x", answer(*host, "run", {"echo x"}));
  // An empty mode behaves like "wait". In both cases the answer is the command's output without
  // its final line feed.
  EXPECT_EQ("x", answer(*host, "run", {"echo x", ""}));
  EXPECT_EQ("x", answer(*host, "run", {"echo x", "wait"}));
  expectFailure<ProcessingException>(*host, "run", {"echo x", "later"}, "Command unsupported.");
  expectFailure<InvalidArgException>(*host, "run", {}, "Agruments missing.");
  expectFailure<InvalidArgException>(*host, "run", {"", "wait"}, "Agruments missing.");
  // A command that succeeds but prints nothing is an error, not an empty answer.
  expectFailure<ProcessingException>(*host, "run", {"true"}, "command returns no output");

  std::string marker = dir_.file("marker");
  // With "nowait" the answer is "1" whatever the command prints, so the marker file is the proof
  // that it ran. The file is polled because the command may finish after the answer is given.
  EXPECT_EQ("1", answer(*host, "run", {"echo ran > '" + marker + "'", "nowait"}));
  ASSERT_TRUE(qvtest::waitUntil([&] { return dir_.read("marker") == "ran\n"; }));
  // -1 means that this process has no children left; 0 would be a child still running, and a
  // positive value one that had ended without being reaped.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));  // no zombie of ours
}

TEST_F(HostGroupTest, RunLogsTheCommandMasked) {
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  auto host = hostWith({{"EnableRemoteCommands", "1"}});
  answer(*host, "run", {"echo password=one"});
  answer(*host, "run", {"true password=two", "nowait"});
  EXPECT_TRUE(logger.has("DEBUG", "Run command echo password=****"));
  EXPECT_TRUE(logger.has("DEBUG", "Execute command /bin/sh -c 'true password=****"));
  // The search covers the whole log, so the password may not appear in a line other than the two
  // expected above either.
  EXPECT_EQ(std::string::npos, logger.all().find("one"));
  EXPECT_EQ(std::string::npos, logger.all().find("two"));
}

TEST_F(HostGroupTest, ClockNameAndUnsupportedFunctions) {
  auto host = hostWith({});
  time_t before = time(nullptr);
  std::string now = answer(*host, "localtime");
  // The answer is in whole seconds, without a fraction.
  EXPECT_EQ(std::string::npos, now.find('.'));
  EXPECT_GE(std::stoll(now), before);
  // time() reads a coarse clock that may still show the previous second.
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_LE(std::stoll(now), after.tv_sec);

  char name[256] = {0};
  // The last byte is held back from the call and stays zero, since a name that is cut short need
  // not be terminated.
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(name, answer(*host, "hostname"));
  // All 37 characters must come back, which shows that the name is not cut at sixteen. The name is
  // set in the platform layer, not in this object, so it is reset before the test ends.
  platform::setComputerName("a-host-name-longer-than-sixteen-bytes");
  EXPECT_EQ("a-host-name-longer-than-sixteen-bytes", answer(*host, "hostname"));
  platform::setComputerName("");

  expectFailure<UnsupportedException>(*host, "boottime", {}, "Not supported.");
  // Function names are matched by case: "uptime" works but "Uptime" is unknown. "boottime" is
  // refused too, with a message of its own.
  expectFailure<UnsupportedException>(*host, "Uptime", {}, "Command unsupported.");
  expectFailure<UnsupportedException>(*host, "", {}, "Command unsupported.");
}

TEST_F(HostGroupTest, UptimeComesFromTheUpTimeCounter) {
  auto host = hostWith({});
  {
    CounterFixture counters;
    // The monitor is a singleton, so it is cleared once the fixture is in place and again after
    // the fixture is gone; each reading then starts without what the other source left behind.
    PerfMonitor::getInstance()->clear();
    counters.writeUptime("12345.50");
    EXPECT_EQ("12345.500000", answer(*host, "uptime"));
  }
  PerfMonitor::getInstance()->clear();
  double real = std::stod(answer(*host, "uptime"));
  std::ifstream in("/proc/uptime");
  double seconds = 0;
  in >> seconds;
  // The two readings are taken at different moments, so they agree only roughly.
  EXPECT_NEAR(seconds, real, 5.0);
}

TEST_F(HostGroupTest, UnameNeedsTheDataRetriever) {
  auto host = hostWith({});
  // Nothing in this program installs one.
  expectFailure<ProcessingException>(*host, "uname", {},
                                     "Defect:DataRetriever is not initialized.");
}

TEST(UnameTextTest, VersionTextAndArchitectureWord) {
  auto version = [](int platformId, int major, int minor, const std::string& pack,
                    const std::string& kernel = "") {
    platform::OsVersion v;
    v.platformId = platformId;
    v.major = major;
    v.minor = minor;
    v.kernel = kernel;
    v.servicePack = pack;
    return v;
  };
  EXPECT_EQ(" : Windows XP Service Pack 3",
            SystemMetrics::versionText(version(platform::kPlatformNt, 5, 1, "Service Pack 3")));
  // With an empty service pack no space trails the name.
  EXPECT_EQ(" : Windows 2000",
            SystemMetrics::versionText(version(platform::kPlatformNt, 5, 0, "")));
  EXPECT_EQ(" : Windows Server 2003 SP2",
            SystemMetrics::versionText(version(platform::kPlatformNt, 5, 2, "SP2")));
  // NT 6.1 has no name in the table and falls back to its numbers, whereas the unknown 4.3 of the
  // other family below gives "Unknown".
  EXPECT_EQ(" : Windows NT 6. 1 Service Pack 1",
            SystemMetrics::versionText(version(platform::kPlatformNt, 6, 1, "Service Pack 1")));
  // Here the pack is joined without a space, "98" and "SE" giving "98SE", unlike the NT names
  // above.
  EXPECT_EQ(" : Windows 98SE",
            SystemMetrics::versionText(version(platform::kPlatformWin9x, 4, 10, "SE")));
  EXPECT_EQ(" : Windows Unknown",
            SystemMetrics::versionText(version(platform::kPlatformWin9x, 4, 3, "")));
  // Outside the Windows families: the kernel, as the retriever names it.
  EXPECT_EQ(" : Linux 6.1.0-18-amd64",
            SystemMetrics::versionText(version(platform::kPlatformOther, 6, 1,
                                               "Debian (Linux 6.1.0-18-amd64)",
                                               "Linux 6.1.0-18-amd64")));
  EXPECT_EQ(" : Windows [Unknown Version]",  // uname could not be read
            SystemMetrics::versionText(version(platform::kPlatformOther, 0, 0, "Debian")));

  EXPECT_EQ("AMD-64", SystemMetrics::architectureWord(9));
  EXPECT_EQ("Intel IA-32", SystemMetrics::architectureWord(0));
  EXPECT_EQ("IA-32 on IA-64", SystemMetrics::architectureWord(10));
  EXPECT_EQ("unknown", SystemMetrics::architectureWord(12));  // ARM64 is not in the table
}

TEST(UserParameterTest, EachArgumentReachesTheCommandAsOneLiteralWord) {
  TempDir dir;
  // The hostile arguments use relative file names, so anything they managed to create would land
  // in this empty directory and show up in list().
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  // The shell's printf repeats its format for each argument, so the brackets show where every word
  // begins and ends: "a b" must give [a b], not [a][b].
  CustomMetrics printer("echo_args", "printf '[%s]'");
  const std::vector<std::string> hostile = {
      "a b",
      "it's",
      "\"quoted\"",
      "$(touch made1)",
      "`touch made2`",
      "; touch made3",
      "x && touch made4",
      "line1\nline2",
      "$HOME",
      "*",
      "> made5",
      "\\",
      "",
      "--",
  };
  std::string expected;
  for (const std::string& argument : hostile) expected += "[" + argument + "]";
  EXPECT_EQ(expected, answer(printer, "any function", hostile));
  EXPECT_TRUE(dir.list().empty()) << "a command ran or a redirection happened";
  // A quote cannot stand inside single quotes, so the quoting closes, adds an escaped quote and
  // opens again: it's becomes 'it'\''s'.
  EXPECT_EQ("printf '[%s]' 'it'\\''s'", printer.commandLineFor(metricCommand("", "", {"it's"})));

  EXPECT_EQ("echo_args", printer.getName());
  // The configured text itself is ordinary shell input, so its semicolon does separate two
  // commands; only the arguments are taken literally.
  CustomMetrics plain("plain", "echo configured; echo line");
  EXPECT_EQ("configured\nline", answer(plain, ""));
  CustomMetrics silent("silent", "true");
  expectFailure<ProcessingException>(silent, "", {}, "command returns no output");
  // Leaves the directory before TempDir removes it, so that later tests do not run in a deleted
  // one.
  ASSERT_EQ(0, chdir("/"));
}

TEST(UnsupportedGroupsTest, KernelAndUsersAnswerNothing) {
  KernelMetrics kernel;
  UsersMetrics users;
  EXPECT_EQ("kernel", kernel.getName());
  EXPECT_EQ("host_users", users.getName());
  for (const char* function : {"maxfiles", "maxproc", "other", ""}) {
    expectFailure<UnsupportedException>(kernel, function, {"x"}, "Command unsupported.");
  }
  for (const char* function : {"num", "other", ""}) {
    expectFailure<UnsupportedException>(users, function, {}, "Command unsupported.");
  }
}

}  // namespace
}  // namespace quorvanta
