// The restarter's net command, played by a script that answers what the test
// gives it: which start rounds are logged.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "RecordingLogger.h"
#include "TempDir.h"
#include "agent_manager/win/WindowsAgentServiceRestarter.h"
#include "lib/ConfigurationFileAccess.h"
#include "platform/CommandLine.h"

namespace quorvanta {
namespace {

// Runs the restarter against a small shell script standing in for the net command, and counts the
// warnings it logs. Each round writes an exit code and an output beside the script, calls start on
// the same restarter, and collects the failures it reports. Because restarter and logger live
// through all rounds, the table's warning counts are running totals and the order of its rows
// matters.
const char kConfiguration[] =
    "<?xml version=\"1.0\" ?>\n"
    "<quorvanta_agentd_config><GeneralProperties><prop>"
    "<key>AgentServiceName</key><value>Quorvanta Agent</value>"
    "</prop></GeneralProperties></quorvanta_agentd_config>\n";

const char kAlreadyStarted[] = "The requested service has already been started.\n";
const char kMissingProgram[] =
    "The Quorvanta Agent service is starting.\n"
    "The Quorvanta Agent service could not be started.\n"
    "System error 2 has occurred.\nNo such file or directory\n";
const char kTimedOut[] =
    "The Quorvanta Agent service is starting.\n"
    "The Quorvanta Agent service could not be started.\n"
    "System error 110 has occurred.\nConnection timed out\n";

class AgentServiceRestarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("agentd.xml", kConfiguration);
    // The script finds its two answer files through its own directory, so a round changes the
    // answer without rewriting the script.
    dir_.write("net", "#!/bin/sh\ncat \"$(dirname \"$0\")/output\"\nexit $(cat \"$(dirname \"$0\")/code\")\n");
    ASSERT_EQ(0, chmod(dir_.file("net").c_str(), 0700));
  }

  // One start round whose net command answers with the code and output.
  std::string start(int code, const std::string& output) {
    dir_.write("code", std::to_string(code));
    dir_.write("output", output);
    std::string failures;
    restarter_.start(failures);
    return failures;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const std::string& line : logger_.lines()) {
      if (line.compare(0, 5, "WARN ") == 0) found.push_back(messageOf(line));
    }
    return found;
  }

  // Order matters: the paths below come from dir_, and installed_ must go before the logger it
  // points to, which reverse destruction ensures.
  TempDir dir_;
  ConfigurationFileAccess configuration_{dir_.file("agentd.xml")};
  WindowsAgentServiceRestarter restarter_{&configuration_, dir_.file("net")};
  RecordingLogger logger_;
  ScopedLogger installed_{&logger_};
};

// A failed start is logged once per change of outcome; a start that finds the
// service running is no failure to log.
TEST_F(AgentServiceRestarterTest, LogsAFailedStartOncePerChangeOfOutcome) {
  const std::string commandLine =
      platform::quoteArgument(dir_.file("net")) + " start " + platform::quoteArgument("Quorvanta Agent");
  const struct {
    int code;
    const char* output;
    // Total so far, not per round. The already-started rounds add nothing, yet the next missing
    // program makes it 2; the last row has the same output as the one before, but code 1 instead
    // of 2 makes it 5.
    size_t warnings;
  } rounds[] = {
      {2, kMissingProgram, 1}, {2, kMissingProgram, 1}, {2, kMissingProgram, 1},
      {2, kAlreadyStarted, 1}, {2, kAlreadyStarted, 1}, {2, kMissingProgram, 2},
      {0, "The Quorvanta Agent service was started successfully.\n", 2},
      {2, kMissingProgram, 3}, {2, kTimedOut, 4},       {1, kTimedOut, 5},
  };
  int round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE(++round);
    // A nonzero code is reported to the caller even in rounds that log nothing, including the
    // already-started ones.
    EXPECT_EQ(r.code == 0 ? "" : commandLine, start(r.code, r.output));
    EXPECT_EQ(r.warnings, warnings().size());
  }
  // The first warning comes from round one: line feeds in the output have become single spaces and
  // the last one is gone.
  EXPECT_EQ("The agent's service could not be started: " + commandLine +
                " exited with 2: The Quorvanta Agent service is starting. The Quorvanta Agent "
                "service could not be started. System error 2 has occurred. No such file or "
                "directory",
            warnings().front());
}

}  // namespace
}  // namespace quorvanta
