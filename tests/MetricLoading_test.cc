/*
 * Loads the metric groups inside the test process and checks which groups, user parameters and
 * aliases result, from a null store, an XML store or a .conf store. The registry and the
 * configuration are process-wide, so the fixture resets both around each test. A test calls
 * CmdProcessor::loadMetrics, reads the recorded log for what was loaded and in which order, and
 * then sends requests through answer() to see what took effect. Loading happens once until
 * resetForTesting, which is why a test with several cases resets between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordingLogger.h"
#include "TempDir.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/Exception.h"
#include "lib/StandardConfigurationFileAccess.h"
#include "lib/StatsManager.h"

namespace quorvanta {
namespace {

// The texts go in without XML escaping, so they must not contain characters such as < or &.
std::string prop(const std::string& key, const std::string& value) {
  return "<prop><key>" + key + "</key><value>" + value + "</value></prop>";
}

class MetricLoadingTest : public ::testing::Test {
 protected:
  // The group "host" reads the process-wide configuration when it is made.
  void SetUp() override {
    // Reset before the test as well as after it, so that it does not depend on what ran earlier in
    // the process.
    CmdProcessor::resetForTesting();
    ConfiguratorObjAccess::deleteInstance();
    dir_.write("holder.xml", "<quorvanta_agentd_config><GeneralProperties>" +
                                 prop("EnableRemoteCommands", "1") +
                                 "</GeneralProperties></quorvanta_agentd_config>\n");
    // This process-wide configuration is separate from the store a test passes to loadMetrics: it
    // comes from holder.xml, the store from agent.xml.
    ConfiguratorObjAccess::getInstance()->initialize(dir_.file("holder.xml"));
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the recording logger still exists if the reset
    // logs anything.
    CmdProcessor::resetForTesting();
    ConfiguratorObjAccess::deleteInstance();
  }

  std::unique_ptr<ConfigurationFileAccess> xmlStore(const std::string& props) {
    dir_.write("agent.xml", "<quorvanta_agentd_config><GeneralProperties>" + props +
                                "</GeneralProperties></quorvanta_agentd_config>\n");
    std::unique_ptr<ConfigurationFileAccess> store(
        new ConfigurationFileAccess(dir_.file("agent.xml")));
    // EXPECT instead of ASSERT, because a fatal gtest assertion can stand only in a function that
    // returns void.
    EXPECT_TRUE(store->isLoaded());
    return store;
  }

  std::string answer(const std::string& request) {
    std::string text;
    processor_.execute(request, text);
    return text;
  }

  // The messages of the lines that begin with the text, in order.
  std::vector<std::string> linesStartingWith(const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : log_.lines()) {
      // The start is cut off and the rest kept, even when it is empty. A search for a whole line
      // thus gives one empty string per occurrence, which is enough for counting.
      if (line.compare(0, start.size(), start) == 0) found.push_back(line.substr(start.size()));
    }
    return found;
  }

  TempDir dir_;
  StatsManager stats_;
  // Holds a pointer to stats_, which is declared before it and so outlives it.
  CmdProcessor processor_{&stats_};
  RecordingLogger log_;
  // Declared after log_, so it is destroyed first and the logger is not left installed once log_
  // is gone.
  ScopedLogger installed_{&log_};
};

TEST_F(MetricLoadingTest, BuiltInGroupsComeInTheirOrder) {
  const std::vector<std::string> order = {
      "agent",     "host_cpu",          "perf_counter",    "host",
      "delegate",  "jmx",               "kernel",          "network_tcp",
      "network_tcp_service", "host_users", "network_interface", "proc",
      "host_swap", "filesystem_file",   "filesystem",      "filesystem_device",
      "memory",    "webpage",           "wmi",             "service_state",
      "proc_info"};
  // False before loading and true after it: loading is what makes the log metric names known.
  EXPECT_FALSE(CmdProcessor::isLogMetric("windows_eventvwr"));
  CmdProcessor::loadMetrics(nullptr, nullptr);

  // The position of "host" matters to HostGroupWithoutConfigurationEndsLoading: the three groups
  // before it are loaded by the time it fails.
  EXPECT_EQ(order, linesStartingWith("DEBUG Loaded metric: "));
  EXPECT_TRUE(log_.has("DEBUG", "All metrics loaded."));
  EXPECT_TRUE(CmdProcessor::isLogMetric("windows_eventvwr"));
  EXPECT_TRUE(CmdProcessor::isLogMetric("filesystem_logreader"));
  EXPECT_FALSE(CmdProcessor::isLogMetric("filesystem_file"));
  // Log metrics are not registered groups.
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("filesystem_logreader(/x)"));
}

TEST_F(MetricLoadingTest, XmlUserParametersAndAliases) {
  dir_.write("data.txt", "12345");
  // Besides the good entries, each kind has one without a separator, one with an empty name and
  // one with an empty value. Blanks alone count as empty.
  std::unique_ptr<ConfigurationFileAccess> store = xmlStore(
      prop("UserParameter", " list , ls -l, -a ") + prop("UserParameter", "nocomma") +
      prop("UserParameter", " , cmd") + prop("UserParameter", "name ,  ") +
      prop("UserParameter", "secret,run password=hunter2 now") +
      prop("Alias", "  fsize : filesystem_filesize  ") + prop("Alias", "fsize:host_name") +
      prop("Alias", "nocolon") + prop("Alias", " :x") + prop("Alias", "y: ") +
      prop("Alias", "twice:fsize"));
  CmdProcessor::loadMetrics(store.get(), nullptr);

  EXPECT_TRUE(log_.has("DEBUG", "type = quorvanta::ConfigurationFileAccess"));
  // The split is at the first comma, so " list , ls -l, -a " gives the name "list" and the command
  // "ls -l, -a", both trimmed. A bad entry is skipped and the ones after it are still read.
  EXPECT_EQ((std::vector<std::string>{"list, ls -l, -a", "secret, run password=**** now"}),
            linesStartingWith("DEBUG Creating CustomMetrics using pair:"));
  // All five values are logged, bad ones included, trimmed at the ends but not around the comma.
  EXPECT_EQ(5u, linesStartingWith("DEBUG User Parameter Value = ").size());
  EXPECT_EQ("list , ls -l, -a", linesStartingWith("DEBUG User Parameter Value = ").front());
  EXPECT_EQ((std::vector<std::string>{
                "UserParameter name, value separator , not found in nocomma",
                "UserParameter name cannot be empty", "UserParameter value cannot be empty",
                "Alias name, value separator : not found in nocolon", "Alias name cannot be empty",
                "Alias value cannot be empty"}),
            linesStartingWith("WARN "));
  // The second fsize is logged like the first although it does not take effect, so this line shows
  // an attempt and not a result.
  EXPECT_EQ((std::vector<std::string>{"fsize, filesystem_filesize", "fsize, host_name",
                                      "twice, fsize"}),
            linesStartingWith("DEBUG Inserting alias paid:"));
  // Searches the whole log, because the raw values are logged too and the password must be masked
  // there as well.
  EXPECT_EQ(std::string::npos, log_.all().find("hunter2"));

  // The first target of a name holds, and an alias may name an alias.
  EXPECT_EQ("5", answer("fsize(" + dir_.file("data.txt") + ")"));
  // Resolved in two steps, twice to fsize to filesystem_filesize, with the argument carried along;
  // the file holds five bytes.
  EXPECT_EQ("5", answer("twice(" + dir_.file("data.txt") + ")"));
}

TEST_F(MetricLoadingTest, UserParametersRunTheirCommandsWithQuotedArguments) {
  std::unique_ptr<ConfigurationFileAccess> store =
      xmlStore(prop("UserParameter", "echo_args, printf '[%s]'") +
               prop("UserParameter", "host, echo not the built-in group"));
  CmdProcessor::loadMetrics(store.get(), nullptr);

  // printf repeats its format for each argument, so the brackets show where each begins and ends.
  // Without quoting, the shell would split "a b", run id and end the command at the semicolon.
  EXPECT_EQ("[a b][$(id)][;]", answer("echo_args(a b,$(id),;)"));
  // With no arguments printf uses the format once and %s prints nothing.
  EXPECT_EQ("[]", answer("echo_args"));
  // The user parameter named host was offered and destroyed.
  std::vector<std::string> loaded = linesStartingWith("DEBUG Loaded metric: ");
  EXPECT_EQ(2, std::count(loaded.begin(), loaded.end(), "host"));
  // host_run belongs to the built-in group "host", so this answer shows that the user parameter of
  // the same name did not replace it.
  EXPECT_EQ("hi", answer("host_run(echo hi)"));
}

TEST_F(MetricLoadingTest, HostGroupWithoutConfigurationEndsLoading) {
  // Undoes what SetUp initialized, so the group "host" finds no configuration.
  ConfiguratorObjAccess::deleteInstance();
  // Caught by hand instead of with EXPECT_THROW so that the message can be compared; ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    CmdProcessor::loadMetrics(nullptr, nullptr);
    ADD_FAILURE() << "loading went on without a configuration";
  } catch (const Exception& e) {
    EXPECT_EQ("Cannot access ConfigurationFileAccess or xml is poorly formed.", e.getMessage());
  }
  // What came before stays registered, nothing after it; loading may be
  // tried again.
  std::vector<std::string> loaded = linesStartingWith("DEBUG Loaded metric: ");
  EXPECT_EQ("agent", loaded.front());
  EXPECT_EQ(loaded.end(), std::find(loaded.begin(), loaded.end(), "host"));
  EXPECT_EQ(loaded.end(), std::find(loaded.begin(), loaded.end(), "filesystem_file"));
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("host_name"));
  // With the configuration back, the second call has to go on to "host" although the first one
  // ended early; a failed loading does not count as done.
  ConfiguratorObjAccess::getInstance()->initialize(dir_.file("holder.xml"));
  CmdProcessor::loadMetrics(nullptr, nullptr);
  EXPECT_NE("QVR_NOTSUPPORTED", answer("host_name"));
}

TEST_F(MetricLoadingTest, ConfUserParametersComeInPairs) {
  // Here the text after the comma is not trimmed: "one, echo a,b" is logged with two spaces, one
  // from the log's own separator. Unlike in XML, one bad line drops the good ones too: "lonely"
  // leaves nothing created, not even "one".
  struct Case {
    const char* lines;
    std::vector<std::string> created;
    bool invalid;
  } cases[] = {
      {"UserParameter=one, echo a,b\nUserParameter=two,x\n", {"one,  echo a,b", "two, x"}, false},
      {"UserParameter=one,echo\nUserParameter=lonely\n", {}, true},
      {"UserParameter=\n", {}, true},
  };
  for (const Case& c : cases) {
    // Without the reset the second case would load nothing, and without clearing the log it would
    // find the lines of the first.
    CmdProcessor::resetForTesting();
    log_.clear();
    dir_.write("agent.conf", std::string("[Section]\n") + c.lines);
    StandardConfigurationFileAccess store(dir_.file("agent.conf"));
    CmdProcessor::loadMetrics(&store, nullptr);
    EXPECT_TRUE(log_.has("DEBUG", "type = quorvanta::StandardConfigurationFileAccess"))
        << c.lines;
    EXPECT_EQ(c.created, linesStartingWith("DEBUG Creating CustomMetrics using pair:")) << c.lines;
    EXPECT_EQ(c.invalid, log_.has("WARN", "One of the User Parameter settings is invalid."))
        << c.lines << log_.all();
  }
}

TEST_F(MetricLoadingTest, LoadsOnceAcrossThreadsAndNeverAfterClearing) {
  std::unique_ptr<ConfigurationFileAccess> store = xmlStore(prop("Alias", "a:b"));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&store] { CmdProcessor::loadMetrics(store.get(), nullptr); });
  }
  // The threads use store by reference, so they must end before it goes out of scope.
  for (std::thread& thread : threads) thread.join();
  CmdProcessor::loadMetrics(store.get(), nullptr);

  // Five calls in all, four of them concurrent, yet the first group, a later one, the closing line
  // and the alias each appear once.
  std::vector<std::string> loaded = linesStartingWith("DEBUG Loaded metric: ");
  EXPECT_EQ(1, std::count(loaded.begin(), loaded.end(), "agent"));
  EXPECT_EQ(1, std::count(loaded.begin(), loaded.end(), "filesystem_file"));
  EXPECT_EQ(1u, linesStartingWith("DEBUG All metrics loaded.").size());
  EXPECT_EQ(1u, linesStartingWith("DEBUG Inserting alias paid:").size());

  dir_.write("data.txt", "123");
  EXPECT_EQ("3", answer("filesystem_filesize(" + dir_.file("data.txt") + ")"));
  CmdProcessor::clearMetrics();
  // Clearing differs from resetForTesting: loading still counts as done, so this call brings no
  // group back and the request answered with 3 above is now unsupported. The log metric names
  // survive the clearing.
  CmdProcessor::loadMetrics(store.get(), nullptr);
  EXPECT_EQ("QVR_NOTSUPPORTED", answer("filesystem_filesize(" + dir_.file("data.txt") + ")"));
  EXPECT_TRUE(CmdProcessor::isLogMetric("windows_eventvwr"));
}

}  // namespace
}  // namespace quorvanta
