// Filling the registry of CmdProcessor: the built-in groups, the user
// parameters and the aliases of the configuration, and the log metrics.
#include <typeinfo>
#include <vector>

#include "lib/AgentMetrics.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/CustomMetrics.h"
#include "lib/DelegateMetrics.h"
#include "lib/DevMetrics.h"
#include "lib/FileMetrics.h"
#include "lib/FsMetrics.h"
#include "lib/JmxMetrics.h"
#include "lib/LogManager.h"
#include "lib/MetricDelegate.h"
#include "lib/PageMetrics.h"
#include "lib/StringUtils.h"
#include "lib/SystemMetrics.h"
#include "lib/UsersMetrics.h"
#include "lib/Utils.h"
#include "lib/win32/metrics/CpuMetrics.h"
#include "lib/win32/metrics/IfMetrics.h"
#include "lib/win32/metrics/KernelMetrics.h"
#include "lib/win32/metrics/MemoryMetrics.h"
#include "lib/win32/metrics/PerfMetrics.h"
#include "lib/win32/metrics/ProcInfoMetrics.h"
#include "lib/win32/metrics/ProcMetrics.h"
#include "lib/win32/metrics/ServiceMetrics.h"
#include "lib/win32/metrics/SwapMetrics.h"
#include "lib/win32/metrics/TcpMetrics.h"
#include "lib/win32/metrics/WinsvcMetrics.h"
#include "lib/win32/metrics/WmiMetrics.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

// The first comma or colon splits an entry into a trimmed name and value.
// False, with the warning logged, when the separator, the name or the value
// is missing.
bool splitEntry(const std::string& entry, char separator, const char* kind,
                std::string& name, std::string& value) {
  const std::string trimmed = trimSpaces(entry);
  std::string::size_type at = trimmed.find(separator);
  if (at == std::string::npos) {
    QV_LOG_WARN(kind << " name, value separator " << separator << " not found in "
                     << maskPasswords("", trimmed));
    return false;
  }
  name = trimSpaces(trimmed.substr(0, at));
  if (name.empty()) {
    QV_LOG_WARN(kind << " name cannot be empty");
    return false;
  }
  value = trimSpaces(trimmed.substr(at + 1));
  if (value.empty()) {
    QV_LOG_WARN(kind << " value cannot be empty");
    return false;
  }
  return true;
}

}  // namespace

void CmdProcessor::loadMetrics(ConfigurationFileAccess* store, MetricDelegate* delegate) {
  if (metricsLoaded_) return;
  Lock guard(registryLock_);
  if (metricsLoaded_) return;
  registerBuiltInGroups(delegate);
  if (store != nullptr) {
    loadUserParameters(*store);
    loadAliases(*store);
  }
  // Log readers keep state per request: the hosting program makes them.
  logMetrics_.insert("filesystem_logreader");
  logMetrics_.insert("windows_eventvwr");
  QV_LOG_DEBUG("All metrics loaded.");
  metricsLoaded_ = true;
}

// The built-in groups in their fixed order. Each group's slot names it; a
// group joins by replacing the "joins here" line of its slot with its
// registration, so the order stays that of the list.
void CmdProcessor::registerBuiltInGroups(MetricDelegate* delegate) {
  // "agent"
  registerLocked(std::unique_ptr<MetricItem>(new AgentMetrics()));
  // "host_cpu"
  registerLocked(std::unique_ptr<MetricItem>(new CpuMetrics()));
  // "perf_counter"
  registerLocked(std::unique_ptr<MetricItem>(new PerfCounterMetrics()));
  // "host"
  registerLocked(std::unique_ptr<MetricItem>(new SystemMetrics()));
  // "delegate"
  registerLocked(std::unique_ptr<MetricItem>(new DelegateMetrics(delegate)));
  // "jmx"
  registerLocked(std::unique_ptr<MetricItem>(new JmxMetrics()));
  // "kernel"
  registerLocked(std::unique_ptr<MetricItem>(new KernelMetrics()));
  // "network_tcp"
  registerLocked(std::unique_ptr<MetricItem>(new TcpMetrics()));
  // "network_tcp_service"
  registerLocked(std::unique_ptr<MetricItem>(new ServiceMetrics()));
  // "host_users"
  registerLocked(std::unique_ptr<MetricItem>(new UsersMetrics()));
  // "network_interface"
  registerLocked(std::unique_ptr<MetricItem>(new IfMetrics()));
  // "proc"
  registerLocked(std::unique_ptr<MetricItem>(new ProcMetrics()));
  // "host_swap"
  registerLocked(std::unique_ptr<MetricItem>(new SwapMetrics()));
  // "filesystem_file"
  registerLocked(std::unique_ptr<MetricItem>(new FileMetrics()));
  // "filesystem"
  registerLocked(std::unique_ptr<MetricItem>(new FsMetrics()));
  // "filesystem_device"
  registerLocked(std::unique_ptr<MetricItem>(new DevMetrics()));
  // "memory"
  registerLocked(std::unique_ptr<MetricItem>(new MemoryMetrics()));
  // "webpage"
  registerLocked(std::unique_ptr<MetricItem>(new PageMetrics()));
  // "wmi"
  registerLocked(std::unique_ptr<MetricItem>(new WmiMetrics()));
  // "service_state"
  registerLocked(std::unique_ptr<MetricItem>(new WinsvcMetrics()));
  // "proc_info"
  registerLocked(std::unique_ptr<MetricItem>(new ProcInfoMetrics()));
}

// The XML store holds each user parameter as one "name, command" value; any
// other store (the .conf view) gives names and commands as values in turn.
void CmdProcessor::loadUserParameters(const ConfigurationFileAccess& store) {
  std::vector<std::string> values;
  if (!store.getValues("UserParameter", values)) return;
  QV_LOG_DEBUG("type = " << demangledTypeName(typeid(store)));
  if (typeid(store) == typeid(ConfigurationFileAccess)) {
    for (const std::string& value : values) {
      QV_LOG_DEBUG("User Parameter Value = " << maskPasswords("", value));
      std::string name;
      std::string command;
      if (splitEntry(value, ',', "UserParameter", name, command)) {
        registerUserParameter(name, command);
      }
    }
    return;
  }
  if (values.empty() || values.size() % 2 != 0) {
    QV_LOG_WARN("One of the User Parameter settings is invalid.");
    return;
  }
  for (std::vector<std::string>::size_type i = 0; i < values.size(); i += 2) {
    registerUserParameter(values[i], values[i + 1]);
  }
}

// REQUIRES: registryLock_ held.
void CmdProcessor::registerUserParameter(const std::string& name, const std::string& command) {
  QV_LOG_DEBUG("Creating CustomMetrics using pair:" << maskPasswords("", name + ", " + command));
  registerLocked(std::unique_ptr<MetricItem>(new CustomMetrics(name, command)));
}

void CmdProcessor::loadAliases(const ConfigurationFileAccess& store) {
  std::vector<std::string> values;
  if (!store.getValues("Alias", values)) return;
  for (const std::string& value : values) {
    std::string name;
    std::string target;
    if (!splitEntry(value, ':', "Alias", name, target)) continue;
    QV_LOG_DEBUG("Inserting alias paid:" << name << ", " << target);
    aliases_.emplace(name, target);  // a name already present keeps its first target
  }
}

}  // namespace quorvanta
