// The manager's command line, run as a real process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "platform/ServiceDatabase.h"

namespace {

// Compared in full, so each tab, space and newline counts. The --config line has no newline of its
// own; the one that opens the next literal ends it, so no blank line separates the two parts.
const char kOptionsText[] =
    "\nQuorvanta Agent Manager Options:\n\n"
    "\t--version -V                    show version number\n"
    "\t--help   -h                     display this help\n"
    "\t--config -c <config-file-name>  provide name of the configuration file"
    "\nQuorvanta Agent Manager Service Functions:\n\n"
    "\t--uninstall -d     uninstall Quorvanta Agent Manager service\n"
    "\t--install -i       install Quorvanta Agent Manager service\n";
const char kVersionText[] = "Version:3.0.0\n";
const char kUsageText[] = "\nQuorvanta Agent Manager Usage: [-c <config-file-name>]\n";

// Each test gets its own temporary directory, but several runs within one test share the state
// directory in it.
class AgentManagerOptionsTest : public ::testing::Test {
 protected:
  qvtest::RunResult run(std::vector<std::string> arguments) {
    // The list is taken by value, so putting the program in front as argv[0] leaves the caller's
    // list alone: {"-h"} becomes {program, "-h"}, and the caller's arguments[0] is still "-h" in
    // its failure messages.
    arguments.insert(arguments.begin(), qvtest::managerProgram());
    return qvtest::runToEnd(arguments, {{"QV_STATE_DIR", temp_.file("state")}}, temp_.path());
  }

  quorvanta::TempDir temp_;
};

// An exit status keeps only the low eight bits, so -1 arrives as 255.
TEST_F(AgentManagerOptionsTest, HelpAndVersionPrintAndExitWithMinusOne) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"-h"}, kOptionsText},
      {{"--help"}, kOptionsText},
      {{"-c", "/no/such/file.xml", "-h"}, kOptionsText},  // the file is never read
      {{"-V", "x"}, kVersionText},
      {{"-Vx"}, kVersionText},
      {{"--version"}, kVersionText},
      {{"-V", "-c", "/no/such/file.xml"}, kVersionText},  // -c is the argument of -V
  };
  for (const Case& c : cases) {
    qvtest::RunResult result = run(c.arguments);
    EXPECT_EQ(255, result.code) << c.arguments[0];
    EXPECT_EQ(c.out, result.out) << c.arguments[0];
  }
}

// Unlike a missing file, an empty name ends with status 0, and its message goes to standard
// output.
TEST_F(AgentManagerOptionsTest, EmptyConfigFileNameEndsWithZero) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-c", ""}, std::vector<std::string>{"--config", ""}}) {
    qvtest::RunResult result = run(arguments);
    EXPECT_EQ(0, result.code);
    EXPECT_EQ("Failure...please provide a config file.\n", result.out);
  }
}

TEST_F(AgentManagerOptionsTest, MissingConfigFileIsAnErrorInEveryMode) {
  for (const char* mode : {"", "-i", "-d"}) {
    std::vector<std::string> arguments = {"-c", temp_.file("missing.xml")};
    // The empty mode stands for a plain start. It is not passed on, since an empty string would
    // reach the program as one more argument.
    if (*mode != '\0') arguments.push_back(mode);
    qvtest::RunResult result = run(arguments);
    EXPECT_EQ(255, result.code) << mode;
    // Position 0 means the error is the first thing on standard error. The match stops after
    // "raised from ", so the place named there is not fixed by the test.
    EXPECT_EQ(0u, result.err.find("error in main: [0] \"Cannot access xml Configuration file\" "
                                  "raised from "))
        << result.err;
  }
  // Without -c the default, relative to the working directory, is missing too.
  EXPECT_NE(std::string::npos, run({}).err.find("Cannot access xml Configuration file"));
  // The loop above also ran -i; after all the runs the state directory must hold no entry for the
  // service.
  quorvanta::platform::ServiceEntry entry;
  EXPECT_EQ(quorvanta::platform::kErrorServiceDoesNotExist,
            quorvanta::platform::ServiceDatabase(temp_.file("state/services"))
                .read("QuorvantaAgentManager", &entry));
}

TEST_F(AgentManagerOptionsTest, UnknownOptionPrintsUsageAndGoesOn) {
  // The usage text shows that -q was rejected, and the configuration error shows that scanning
  // went on to -c afterwards.
  qvtest::RunResult result = run({"-q", "-c", temp_.file("missing.xml")});
  EXPECT_NE(std::string::npos, result.err.find("illegal gnu_option -- q"));
  EXPECT_EQ(kUsageText, result.out);
  EXPECT_NE(std::string::npos, result.err.find("Cannot access xml Configuration file"));

  // With no word left for its argument, -V counts as a bad option: the usage is printed instead of
  // the version, and the run goes on to fail on the missing file.
  result = run({"-c", temp_.file("missing.xml"), "-V"});  // -V lacks its argument
  EXPECT_NE(std::string::npos, result.err.find("gnu_option requires an argument -- V"));
  EXPECT_EQ(kUsageText, result.out);
  EXPECT_EQ(255, result.code);
}

TEST_F(AgentManagerOptionsTest, ALogFileThatCannotBeOpenedIsNamedOnceAndTheManagerGoesOn) {
  // A directory cannot be opened for writing even by root, so this case does not depend on who
  // runs the test.
  mkdir(temp_.file("a-directory.log").c_str(), 0700);
  const struct {
    std::string log;
    const char* reason;
  } cases[] = {
      {temp_.file("missing/manager.log"), "No such file or directory"},
      {temp_.file("a-directory.log"), "Is a directory"},
  };
  for (const auto& c : cases) {
    const int port = qvtest::freeLoopbackPort();
    // Both cases write the same file, so each start reads only its own port and log path.
    qvtest::writeConfig(temp_.file("agentd.xml"), {{"ManagerIp", "127.0.0.1"},
                                                   {"ManagerPort", std::to_string(port)},
                                                   {"ManagerLogFile", c.log}});
    qvtest::ChildProcess manager({qvtest::managerProgram(), "-c", temp_.file("agentd.xml")},
                                 {{"QV_STATE_DIR", temp_.file("state")}}, temp_.path());
    // The manager may not be listening yet, so each try opens a new connection. A reply of more
    // than 13 bytes shows that the manager serves requests although its log file could not be
    // opened.
    EXPECT_TRUE(qvtest::waitUntil([port] {
      quorvanta::LoopbackClient client(port);
      return client.connected() && client.exchange("get_configuration\n").size() > 13;
    })) << c.log;
    const std::string line = "quorvanta_agent_managerd: cannot open the log file " + c.log + ": " +
                             c.reason + "\n";
    // The line must come first on standard error. The second search starts behind it, because the
    // line itself contains "log file" and would otherwise be found again.
    EXPECT_EQ(0u, manager.err().find(line)) << manager.err();
    EXPECT_EQ(std::string::npos, manager.err().find("log file", line.size())) << manager.err();
  }
}

}  // namespace
