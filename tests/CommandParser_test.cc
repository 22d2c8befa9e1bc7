/*
 * Tests how CommandParser turns a request text into a metric, a function and arguments. A request
 * is cleaned of control characters, split at its parentheses, its name followed through the alias
 * table and then mapped by mapKey. The tests call parse for the whole path and mapKey directly for
 * the built-in names. They also cover failures, the limit on alias steps, and the masking of
 * passwords in the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingLogger.h"
#include "lib/CommandParser.h"
#include "lib/Exception.h"
#include "lib/MetricCommand.h"

namespace quorvanta {
namespace {

typedef std::vector<std::string> Args;

class CommandParserTest : public ::testing::Test {
 protected:
  // A new command for each request keeps a function or arguments of an earlier one from leaking
  // into the result.
  MetricCommand parse(const std::string& request) {
    MetricCommand command;
    parser_.parse(request, command, aliases_);
    return command;
  }

  // The message of the Exception that parsing raises, "" when none.
  std::string failure(const std::string& request) {
    try {
      parse(request);
    } catch (const Exception& e) {
      return e.getMessage();
    }
    return "";
  }

  CommandParser parser_;
  CommandParser::AliasTable aliases_;
  RecordingLogger log_;
  ScopedLogger installed_{&log_};
};

TEST_F(CommandParserTest, RequestsSplitIntoMetricFunctionAndArguments) {
  // An alias wins over a built-in name, so cpu_utilization gives host and hostname here instead of
  // host_cpu and util. Blanks around a target are dropped: " second " is found as "second", which
  // leads on to filesystem_filesize. The target with parentheses is taken whole as a name, and the
  // request's own arguments are used.
  aliases_ = {{"load1", "system_load"},
              {"cpu_utilization", "host_name"},
              {"first", " second "},
              {"second", "filesystem_filesize"},
              {"withparens", "filesystem_filesize(ignored)"}};
  struct Case {
    // Arguments run from the first opening to the last closing parenthesis: f(x) stays whole and
    // text after it is dropped. An empty argument at the end is discarded, so "all," gives one and
    // "," gives one empty, while () gives none, except for host_run. A name not in the table
    // becomes the metric unchanged, with no function. The explicit length 20 keeps the embedded
    // zero byte, which would otherwise end the literal; bytes from 128 up are kept.
    std::string request;
    const char* metric;
    const char* function;
    Args args;
  } cases[] = {
      {"system_load", "host_cpu", "load", {}},
      {"filesystem_file_md5sum(C:\\data\\a.txt)", "filesystem_file", "md5sum", {"C:\\data\\a.txt"}},
      {"system_load ( all , avg1 )", "host_cpu", "load", {"all", "avg1"}},
      {"system_load()", "host_cpu", "load", {}},
      {"system_load(all,,avg1)", "host_cpu", "load", {"all", "", "avg1"}},
      {"system_load(all,)", "host_cpu", "load", {"all"}},
      {"system_load(,)", "host_cpu", "load", {""}},
      {"system_load(all) trailing", "host_cpu", "load", {"all"}},
      {"system_load(f(x))", "host_cpu", "load", {"f(x)"}},
      {"system_load)", "system_load)", "", {}},
      {"   ", "", "", {}},
      {"  system_load  ", "host_cpu", "load", {}},
      {"sys\ttem_lo\r\nad", "host_cpu", "load", {}},
      {std::string("system_load(a\0\x01\x1d\x7f b)", 20), "host_cpu", "load", {"a b"}},
      {"filesystem_filesize(/tmp/d\xc3\xa9j\xc3\xa0)", "filesystem_file", "size",
       {"/tmp/d\xc3\xa9j\xc3\xa0"}},
      {"SYSTEM_LOAD", "SYSTEM_LOAD", "", {}},
      {"host_cpu(util)", "host_cpu", "", {"util"}},
      {"delegate(a,b)", "delegate", "", {"a", "b"}},
      {"windows_perfmon(\\System\\Up)", "perf_counter", "", {"\\System\\Up"}},
      {"agent(accepted_requests)", "agent", "", {"accepted_requests"}},
      // host_run keeps commas of its command line unless a mode ends it.
      {"host_run(dir C:\\, wait)", "host", "run", {"dir C:\\", "wait"}},
      {"host_run(cmd /c echo a,b)", "host", "run", {"cmd /c echo a,b"}},
      {"host_run(x, nowait)", "host", "run", {"x", "nowait"}},
      {"host_run(wait for it, now)", "host", "run", {"wait for it, now"}},
      {"host_run(echo a,b , wait )", "host", "run", {"echo a,b", "wait"}},
      {"host_run()", "host", "run", {""}},
      // Aliases: to a table key, ahead of the table, through another alias,
      // and a target whose parentheses are not parsed.
      {"load1(avg1)", "host_cpu", "load", {"avg1"}},
      {"cpu_utilization", "host", "hostname", {}},
      {" first (x)", "filesystem_file", "size", {"x"}},
      {"withparens(a)", "filesystem_filesize(ignored)", "", {"a"}},
  };
  // For host_run, a last part that is exactly wait or nowait is split off as the mode. In "wait
  // for it, now" the last part is neither, so the comma stays in the command.
  for (const Case& c : cases) {
    MetricCommand command = parse(c.request);
    EXPECT_EQ(c.metric, command.metric_) << c.request;
    EXPECT_EQ(c.function, command.function_) << c.request;
    EXPECT_EQ(c.args, command.args_) << c.request;
  }
}

// Calls mapKey directly, without aliases or argument parsing, so a wrong row points to the mapping
// itself.
TEST_F(CommandParserTest, EveryKeyOfTheTable) {
  struct Case {
    const char* key;
    const char* metric;
    const char* function;  // "" for unchanged
  } cases[] = {
      {"agent_attribute_timeouts", "agent", "attribute_timeouts"},
      {"agent_avg_processing_time", "agent", "avg_processing_time"},
      {"agent_cpu_util", "agent", "cpu_util"},
      {"agent_failed_attributes", "agent", "failed_attributes"},
      {"agent_invalid_attributes", "agent", "invalid_attributes"},
      {"agent_memory_util", "agent", "memory_util"},
      {"agent_check", "agent", "check"},
      {"agent_buildtag", "agent", "buildtag"},
      {"agent_store_and_fwd", "agent", "store_and_fwd"},
      {"agent_systemtime", "agent", "systemtime"},
      {"agent_uptime", "agent", "uptime"},
      {"agent_stored_buffer", "agent", "stored_buffer"},
      {"agent_successful_attributes", "agent", "successful_attributes"},
      {"agent_tcp_sessions", "agent", "tcp_sessions"},
      {"agent_capabilities", "agent", "capabilities"},
      {"agent_config", "agent", "config"},
      {"agent_thread_count", "agent", "thread_count"},
      {"agent_current_version", "agent", "current_version"},
      {"host_boottime", "host", "boottime"},
      {"delegate", "delegate", ""},
      {"jmx_delegate", "jmx", "delegate"},
      {"mqseries_queue", "mqseries", "queue"},
      {"mqseries_queuemanager", "mqseries", "queuemanager"},
      {"network_interface_collision", "network_interface", "collisions"},
      {"network_interface_incoming", "network_interface", "in"},
      {"network_interface_outgoing", "network_interface", "out"},
      {"network_interface_total", "network_interface", "total"},
      {"network_dns_availability", "network_tcp", "dns"},
      {"network_listen", "network_tcp", "listen"},
      {"network_tcp_port_check", "network_tcp", "port"},
      {"network_tcp_service_check", "network_tcp_service", "check"},
      {"network_performance_tcp_service", "network_tcp_service", "perf"},
      {"windows_perfmon", "perf_counter", ""},
      {"process_memory", "proc", "mem"},
      {"number_processes", "proc", "num"},
      {"process_cpu", "proc", "cpu"},
      {"windows_process", "proc_info", ""},
      {"windows_service_status", "service_state", ""},
      {"cpu_interrupts", "host_cpu", "intr"},
      {"system_load", "host_cpu", "load"},
      {"cpu_switches", "host_cpu", "switches"},
      {"cpu_utilization", "host_cpu", "util"},
      {"host_name", "host", "hostname"},
      {"host_local_time", "host", "localtime"},
      {"host_run", "host", "run"},
      {"apache_server_status", "cloudpage", "apache_status"},
      {"swap_in", "host_swap", "in"},
      {"swap_out", "host_swap", "out"},
      {"swap_size", "host_swap", "size"},
      {"host_information", "host", "uname"},
      {"host_uptime", "host", "uptime"},
      {"host_connected_users", "host_users", "num"},
      {"filesystem_device_read", "filesystem_device", "read"},
      {"filesystem_device_write", "filesystem_device", "write"},
      {"filesystem_checksum", "filesystem_file", "cksum"},
      {"filesystem_file_exists", "filesystem_file", "exists"},
      {"filesystem_file_md5sum", "filesystem_file", "md5sum"},
      {"filesystem_regexpression", "filesystem_file", "regexp"},
      {"filesystem_regmatch", "filesystem_file", "regmatch"},
      {"filesystem_filesize", "filesystem_file", "size"},
      {"filesystem_time", "filesystem_file", "time"},
      {"filesystem_inode", "filesystem", "inode"},
      {"filesystem_size", "filesystem", "size"},
      {"filesystem_filesystems", "filesystem", "filesystems"},
      {"memory_size", "memory", "size"},
      {"webpage_get", "webpage", "get"},
      {"webpage_performance", "webpage", "perf"},
      {"webpage_regexpression", "webpage", "regexp"},
      {"wmi_delegate", "wmi", "delegate"},
  };
  // Guards this list against a row lost in an edit. It counts the cases here, so a key added to
  // the parser needs its own row and a new number.
  EXPECT_EQ(69u, sizeof(cases) / sizeof(cases[0]));
  for (const Case& c : cases) {
    MetricCommand command;
    // The preset shows whether mapKey writes the function. Keys such as delegate and
    // windows_perfmon change the metric alone and must leave "kept" in place.
    command.function_ = "kept";
    parser_.mapKey(c.key, command);
    EXPECT_EQ(c.metric, command.metric_) << c.key;
    EXPECT_EQ(*c.function ? c.function : "kept", command.function_) << c.key;
  }
}

TEST_F(CommandParserTest, Failures) {
  // A cycle of two, one link of it with a leading blank, and a name that points to itself.
  aliases_ = {{"ping", "pong"}, {"pong", " ping"}, {"self", "self"}};
  // Without a closing parenthesis the request is refused, and the log shows the argument list from
  // the opening one on.
  EXPECT_EQ("Malformed command.", failure("cpu_utilization(all"));
  EXPECT_EQ("Alias loop.", failure("ping"));
  EXPECT_EQ("Alias loop.", failure("self(x)"));
  EXPECT_TRUE(log_.has("ERROR", "Argument list: (all"));
  EXPECT_TRUE(log_.has("ERROR", "Failed to parse command: Malformed command."));
  EXPECT_TRUE(log_.has("ERROR", "Failed to parse command: Alias loop."));

  // The empty request is raised as what it is, and not logged here.
  log_.clear();
  MetricCommand command;
  // The exact type matters to callers that tell an empty request from a malformed one.
  EXPECT_THROW(parser_.parse("", command, aliases_), InvalidArgException);
  EXPECT_EQ(0u, log_.size());
}

TEST_F(CommandParserTest, SixteenAliasStepsAreFollowed) {
  // The chain runs from a0 to a16 and then to cpu_utilization. From a0 that takes 17 steps, one
  // too many, although nothing repeats; from a1 it takes 16 and reaches host_cpu. A long chain is
  // thus reported with the same message as a real loop.
  for (int k = 0; k < 16; ++k) aliases_["a" + std::to_string(k)] = "a" + std::to_string(k + 1);
  aliases_["a16"] = "cpu_utilization";
  EXPECT_EQ("Alias loop.", failure("a0"));
  EXPECT_EQ("host_cpu", parse("a1").metric_);
}

TEST_F(CommandParserTest, DebugLineMasksAPasswordArgument) {
  // ArgsNum still counts both arguments even though the value is masked.
  parse("webpage_get(http://u:password=s3cret@h/, x)");
  EXPECT_TRUE(log_.has("DEBUG",
                       "Processing command | Metrics=webpage Function=get ArgsNum=2 "
                       "Arg 0=http://u:password=****"));
  // Searches the whole log, so the password may not slip out through another line either.
  EXPECT_EQ(std::string::npos, log_.all().find("s3cret"));
}

}  // namespace
}  // namespace quorvanta
