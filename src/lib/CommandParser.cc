/*
 * Breaks a request such as network_interface_incoming(eth0) into metric network_interface,
 * function in and argument eth0. The text is cleaned and cut at its first parenthesis; the key is
 * led through the aliases and then kKeyTable, and only after that are the arguments split. parse()
 * wraps these steps with logging, and findMetric() then picks the group for the finished command.
 * Aliases and registry come in as parameters but are read under CmdProcessor::registryLock(),
 * taken for one lookup at a time, so a caller must not hold that lock.
 */
#include "lib/CommandParser.h"

#include <sstream>
#include <unordered_map>
#include <vector>

#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StatsManager.h"
#include "lib/StringUtils.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

// Aliases followed before a request is refused as a loop.
const int kMaxAliasSteps = 16;

// One row of the key table: a request key and the metric and function it stands for, so that
// swap_in selects function in of metric host_swap.
struct KeyMapping {
  const char* key;
  const char* metric;
  const char* function;  // null: the function name stays as it is
};

// Keys must be unique, because the index is filled by assignment and a repeated key would keep
// only its last row. Several keys may share a metric.
const KeyMapping kKeyTable[] = {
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
    {"delegate", "delegate", nullptr},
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
    {"windows_perfmon", "perf_counter", nullptr},
    {"process_memory", "proc", "mem"},
    {"number_processes", "proc", "num"},
    {"process_cpu", "proc", "cpu"},
    {"windows_process", "proc_info", nullptr},
    {"windows_service_status", "service_state", nullptr},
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

const KeyMapping* findKey(const std::string& key) {
  // Built on the first call, which C++ makes safe among threads. Its pointers lead into the static
  // table, so a returned row stays valid.
  static const std::unordered_map<std::string, const KeyMapping*> index = [] {
    std::unordered_map<std::string, const KeyMapping*> built;
    for (const KeyMapping& mapping : kKeyTable) built[mapping.key] = &mapping;
    return built;
  }();
  std::unordered_map<std::string, const KeyMapping*>::const_iterator found = index.find(key);
  return found == index.end() ? nullptr : found->second;
}

// Removes the bytes 0-29 and 127. Bytes of 0x80 and above stay, so that
// UTF-8 file names reach the groups unchanged.
std::string removeControlBytes(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Without the unsigned cast, bytes of 0x80 and above would be negative where char is signed
    // and fail the first test. A removed byte leaves no gap: a tab between a and b gives ab.
    if (byte > 29 && byte != 127) cleaned += c;
  }
  return cleaned;
}

bool lookUpAlias(const CommandParser::AliasTable& aliases, const std::string& name,
                 std::string& target) {
  Lock guard(CmdProcessor::registryLock());
  CommandParser::AliasTable::const_iterator found = aliases.find(name);
  if (found == aliases.end()) return false;
  // Copied while the lock is held, since the table may change once it is released.
  target = found->second;
  return true;
}

// The key after aliases, from the trimmed key.
std::string followAliases(const std::string& key, const CommandParser::AliasTable& aliases) {
  std::string current = trimSpaces(key);
  std::string target;
  for (int steps = 0; lookUpAlias(aliases, current, target); ++steps) {
    // Sixteen aliases may be followed; a seventeenth match throws. Two aliases that name each
    // other therefore end here instead of looping forever.
    if (steps == kMaxAliasSteps) {
      throw InvalidArgException(__FILE__, __LINE__, "Alias loop.", 0);
    }
    // Blanks around a target would make the next lookup miss.
    current = trimSpaces(target);
  }
  return current;
}

}  // namespace

void CommandParser::parse(const std::string& request, MetricCommand& command,
                          const AliasTable& aliases) const {
  // Tested before cleaning, so only a text of length zero stops here; one made of blanks goes on
  // as an empty key.
  if (request.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Incoming request empty.", 0);
  }
  try {
    splitKeyAndArgs(request, command, aliases);
  } catch (const Exception& e) {
    QV_LOG_ERROR("Failed to parse command: " << e.getMessage());
    throw Exception(e.getFile().c_str(), e.getLine(), e.getMessage().c_str(), e.getCode());
  }
  QV_LOG_DEBUG(describe(command, true));
}

MetricItem* CommandParser::findMetric(const MetricCommand& command, const Registry& registry,
                                      StatsManager* stats) const {
  {
    Lock guard(CmdProcessor::registryLock());
    Registry::const_iterator found = registry.find(command.metric_);
    // The pointer is used after the lock is released. That holds because the map owns the group
    // and may be cleared only while no request is processed.
    if (found != registry.end()) return found->second.get();
  }
  stats->incrementInvalidAttributes();
  QV_LOG_ERROR("Metric '" << command.metric_ << "' is unsupported.");
  return nullptr;
}

std::string CommandParser::clean(const std::string& request) {
  // Control bytes go first, so that blanks behind them become outer blanks and are trimmed too.
  return trimSpaces(removeControlBytes(request));
}

void CommandParser::splitKeyAndArgs(const std::string& request, MetricCommand& command,
                                    const AliasTable& aliases) const {
  const std::string text = clean(request);
  std::string::size_type open = text.find('(');
  if (open == std::string::npos) {
    resolveAlias(text, command, aliases);
    return;
  }
  // The key first: how the arguments split depends on the mapped function.
  resolveAlias(text.substr(0, open), command, aliases);
  // The opening parenthesis is passed along; parseArguments() counts on it being the first
  // character.
  parseArguments(text.substr(open), command);
}

void CommandParser::resolveAlias(const std::string& key, MetricCommand& command,
                                 const AliasTable& aliases) const {
  // Aliases come before the table, so an alias named like a built-in key takes precedence over it,
  // and the table sees only the last name of a chain.
  mapKey(followAliases(key, aliases), command);
}

std::string CommandParser::finalKey(const std::string& request, const AliasTable& aliases) const {
  const std::string text = clean(request);
  // With no parenthesis find() gives npos, and the substring is the whole text.
  return followAliases(text.substr(0, text.find('(')), aliases);
}

bool CommandParser::isTableKey(const std::string& key) { return findKey(key) != nullptr; }

void CommandParser::mapKey(const std::string& key, MetricCommand& command) const {
  const KeyMapping* mapping = findKey(key);
  if (mapping == nullptr) {
    // A key outside the table, such as a user parameter's name, is itself the metric. function_
    // keeps what it held, so callers should pass a fresh command.
    command.metric_ = key;
    return;
  }
  command.metric_ = mapping->metric;
  if (mapping->function != nullptr) command.function_ = mapping->function;
}

void CommandParser::parseArguments(const std::string& argumentPart,
                                   MetricCommand& command) const {
  // The last closing parenthesis ends the list, so arguments may contain parentheses themselves;
  // whatever follows it is ignored.
  std::string::size_type close = argumentPart.rfind(')');
  if (close == std::string::npos) {
    QV_LOG_ERROR("Argument list: " << maskPasswords("", argumentPart));
    throw InvalidArgException(__FILE__, __LINE__, "Malformed command.", 0);
  }
  // For "(a,(b))" close is 6, and the five characters from index 1 are "a,(b)". The leading
  // parenthesis keeps close at 1 or more, so "()" gives an empty text and the subtraction cannot
  // wrap.
  const std::string arguments = argumentPart.substr(1, close - 1);
  if (command.metric_ != "host" || command.function_ != "run") {
    splitTrimmed(arguments, command.args_, ',');
  } else if (arguments.find("wait") == std::string::npos) {
    // A command line may hold commas: without a mode it is one argument.
    command.args_.push_back(trimSpaces(arguments));
  } else {
    // The test above is a plain substring search, so nowait leads here as well as wait.
    splitLastArgument(arguments, command.args_, "wait", ',');
  }
}

std::string CommandParser::describe(const MetricCommand& command, bool withFirstArgument) {
  std::ostringstream line;
  line << "Processing command | Metrics=" << command.metric_ << " Function=" << command.function_
       << " ArgsNum=" << command.args_.size();
  if (withFirstArgument && !command.args_.empty()) {
    // Only the first argument is ever logged, and it goes through maskPasswords() because a
    // request may carry credentials.
    line << " Arg 0=" << maskPasswords("", command.args_[0]);
  }
  return line.str();
}

}  // namespace quorvanta
