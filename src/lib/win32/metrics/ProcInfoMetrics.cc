/*
 * Walks the process table either to count the processes that match a name and a user, or to read
 * one resource attribute of the first match. num and execute each hold the one mutex for the whole
 * walk and build their own ProcessFilter, so the account names it remembers last for that walk
 * only. execute turns its text arguments into table indexes; getProcessAttribute passes the
 * attribute index to readAttribute and then folds the value by type. The two static helpers take
 * no lock, as they are called from inside a walk that already holds it.
 */
#include "lib/win32/metrics/ProcInfoMetrics.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "platform/ProcessAccounts.h"
#include "platform/ProcessTable.h"
#include "zthread/FastMutex.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

// Serialises every walk of the process list. Never destroyed: request
// threads may still walk while the process exits.
ZThread::FastMutex& procMetricsMutex = *new ZThread::FastMutex();

// The position of a word here is its Type value, so both lists must keep the same order; the null
// ends the search in indexIn.
const char* const kTypes[] = {"min", "max", "avg", "sum", nullptr};
const char* const kAttributes[] = {
    "vmsize",    "wkset",      "pf",         "ktime",       "utime",      "gdiobj",      "userobj",
    "io_read_b", "io_read_op", "io_write_b", "io_write_op", "io_other_b", "io_other_op", nullptr};

// Each value is the index of its word in kAttributes. The order also carries meaning:
// readAttribute picks its data source by range, so a new attribute must join its own block in both
// lists.
enum Attribute {
  kVmSize,
  kWorkingSet,
  kPageFaults,
  kKernelTime,
  kUserTime,
  kGdiObjects,
  kUserObjects,
  kIoReadBytes,
  kIoReadOps,
  kIoWriteBytes,
  kIoWriteOps,
  kIoOtherBytes,
  kIoOtherOps,
};
enum Type { kMin, kMax, kAvg, kSum };

// Failure mark of getProcessAttribute. It is handed back unchanged, which is why execute can
// compare doubles with == here.
const double kFailed = -1.0;

// The match is exact and case-sensitive, so "VMSIZE" gives -1; the table must end in a null
// pointer.
int indexIn(const char* const* table, const std::string& text) {
  for (int i = 0; table[i] != nullptr; ++i) {
    if (text == table[i]) return i;
  }
  return -1;
}

// An empty argument counts as missing, so a caller can skip one position and still give a later
// one.
std::string argumentOr(const MetricCommand& command, size_t index, const std::string& fallback) {
  if (index < command.args_.size() && !command.args_[index].empty()) return command.args_[index];
  return fallback;
}

// Integer division drops the rest: 25,000 units of 100 ns become 2 ms.
uint64_t fileTimeToMilliseconds(uint64_t hundredNanoseconds) { return hundredNanoseconds / 10000; }

// The process's name and user tests, with the account names of one walk.
class ProcessFilter {
 public:
  ProcessFilter(const std::string& name, const std::string& user) : name_(name), user_(user) {}

  // False for a process that cannot be read ("opened").
  bool readable(platform::ProcessHandle process, std::string* baseName) const {
    return platform::processProgramName(process, baseName);
  }

  // An empty name or user matches any process. The name is tested first, so no account is looked
  // up for a process that already fails on its name; with a user given, an unknown account is no
  // match.
  bool matches(platform::ProcessHandle process, const std::string& baseName) {
    if (!name_.empty() && !equalsIgnoreCase(baseName, name_)) return false;
    if (user_.empty()) return true;
    std::string account;
    return accountOf(process, &account) && equalsIgnoreCase(account, user_);
  }

 private:
  // Looks the account up once per user id and keeps it for the rest of the walk. A failed lookup
  // is kept as an empty string, so it is not repeated and reads as "no account" each time.
  bool accountOf(platform::ProcessHandle process, std::string* account) {
    uid_t uid = 0;
    if (!platform::processUserId(process, &uid)) return false;
    auto known = accounts_.find(uid);
    if (known == accounts_.end()) {
      std::string found;
      bool ok = ProcInfoMetrics::GetProcessUsername(process, found);
      known = accounts_.emplace(uid, ok ? found : std::string()).first;
    }
    *account = known->second;
    return !account->empty();
  }

  std::string name_;
  std::string user_;
  std::map<uid_t, std::string> accounts_;
};

// The attribute's value as a double; false on failure.
bool readAttribute(platform::ProcessHandle process, int attribute, double* value) {
  // This must come before the range tests below, since the two GUI values lie between kUserTime
  // and the I/O block. It is reached only once a process has matched; without a match, execute
  // reports the missing process instead.
  if (attribute == kGdiObjects || attribute == kUserObjects) {
    throw UnsupportedException(__FILE__, __LINE__, "Command unsupported.", 0);
  }
  // Covers kVmSize, kWorkingSet and kPageFaults. The two sizes are divided by 1024 while the fault
  // count is left as it is; 1536 becomes 1.5, which execute later cuts to 1.
  if (attribute <= kPageFaults) {
    platform::PROCESS_MEMORY_COUNTERS memory;
    if (!platform::getProcessMemoryInfo(process, &memory, sizeof memory)) return false;
    if (attribute == kVmSize) *value = static_cast<double>(memory.PagefileUsage) / 1024.0;
    if (attribute == kWorkingSet) *value = static_cast<double>(memory.WorkingSetSize) / 1024.0;
    if (attribute == kPageFaults) *value = memory.PageFaultCount;
    return true;
  }
  if (attribute <= kUserTime) {
    uint64_t kernel = 0, user = 0;
    if (!platform::getProcessTimes(process, &kernel, &user)) return false;
    *value = static_cast<double>(fileTimeToMilliseconds(attribute == kKernelTime ? kernel : user));
    return true;
  }
  platform::IO_COUNTERS io;
  if (!platform::getProcessIoCounters(process, &io)) {
    QV_LOG_ERROR("GetProcessIoCounters failed");
    return false;
  }
  // Must follow the enum order from kIoReadBytes on, because the offset from it is the index:
  // kIoWriteOps is 10 and kIoReadBytes is 7, so element 3, WriteOperationCount, is taken.
  const uint64_t counters[] = {io.ReadTransferCount,  io.ReadOperationCount,
                               io.WriteTransferCount, io.WriteOperationCount,
                               io.OtherTransferCount, io.OtherOperationCount};
  *value = static_cast<double>(counters[attribute - kIoReadBytes]);
  return true;
}

}  // namespace

ResultInfo* ProcInfoMetrics::num(const MetricCommand& command) {
  // The guard frees the mutex on return and on a throw alike. A FastMutex is not recursive, so
  // code running under it must not call num or execute.
  Lock lock(procMetricsMutex);
  QV_LOG_DEBUG("Begin ProcInfoMetrics::num");
  ProcessFilter filter(command.args_.size() > 0 ? command.args_[0] : "",
                       command.args_.size() > 1 ? command.args_[1] : "");
  int64_t count = 0;
  for (long pid : platform::processIds()) {
    const platform::ProcessHandle process = static_cast<platform::ProcessHandle>(pid);
    std::string baseName;
    // readable comes first because it fills baseName, which matches then compares; a process that
    // cannot be read is not counted.
    if (filter.readable(process, &baseName) && filter.matches(process, baseName)) ++count;
  }
  QV_LOG_DEBUG("End ProcInfoMetrics::num");
  return new ResultInfo(count);
}

// Goes from process to user id to account name and fails if either step does. ProcessFilter calls
// it only for a user id it has not yet met in the walk.
bool ProcInfoMetrics::GetProcessUsername(platform::ProcessHandle process, std::string& name) {
  QV_LOG_DEBUG("Begin ProcInfoMetrics::GetProcessUsername");
  uid_t uid = 0;
  if (!platform::processUserId(process, &uid) || !platform::accountName(uid, &name)) return false;
  QV_LOG_DEBUG("End ProcInfoMetrics::GetProcessUsername");
  return true;
}

double ProcInfoMetrics::getProcessAttribute(platform::ProcessHandle process, int attribute,
                                            int type, int count) {
  QV_LOG_DEBUG("Begin ProcInfoMetrics::getProcessAttribute");
  // The index is checked here because readAttribute uses it for an array offset without a check of
  // its own.
  if (attribute < 0 || attribute > kIoOtherOps) {
    QV_LOG_ERROR("Unknown attribute.");
    return kFailed;
  }
  double value = 0;
  if (!readAttribute(process, attribute, &value)) return kFailed;
  // Only one value is ever folded: the previous one is the value itself,
  // and a sum starts at 0.
  const double previous = type == kSum && count == 1 ? 0.0 : value;
  double folded = 0;
  switch (type) {
    case kMin:
      folded = std::min(previous, value);
      break;
    case kMax:
      folded = std::max(previous, value);
      break;
    case kAvg:
      // With a count of 1 this is (value * 0 + value) / 1, the value itself. The count is the
      // divisor, so it must not be 0.
      folded = (previous * (count - 1) + value) / count;
      break;
    case kSum:
      folded = previous + value;
      break;
    default:
      QV_LOG_ERROR("Unknown type.");
      return kFailed;
  }
  QV_LOG_DEBUG("End ProcInfoMetrics::getProcessAttribute");
  return folded;
}

ResultInfo* ProcInfoMetrics::execute(const MetricCommand& command) {
  Lock lock(procMetricsMutex);
  QV_LOG_DEBUG("Begin ProcInfoMetrics::execute");
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Wrong number of agruments.", 0);
  }
  const std::string& name = command.args_[0];
  const std::string attributeName = argumentOr(command, 1, "vmsize");
  const std::string typeName = argumentOr(command, 2, "min");
  const int attribute = indexIn(kAttributes, attributeName);
  if (attribute < 0) {
    QV_LOG_ERROR("Attribute:" << attributeName);
    throw InvalidArgException(__FILE__, __LINE__, "Unsupported attribute", 0);
  }
  const int type = indexIn(kTypes, typeName);
  if (type < 0) {
    QV_LOG_ERROR("Attribute:" << attributeName);
    throw InvalidArgException(__FILE__, __LINE__, "Unsupported type", 0);
  }

  // The filter gets no name because an empty one would match any process. The loop compares the
  // name itself, so an empty argument 0 is not a wildcard here, unlike in num.
  ProcessFilter filter("", argumentOr(command, 3, ""));
  for (long pid : platform::processIds()) {
    const platform::ProcessHandle process = static_cast<platform::ProcessHandle>(pid);
    std::string baseName;
    if (!filter.readable(process, &baseName) || !equalsIgnoreCase(baseName, name) ||
        !filter.matches(process, baseName)) {
      continue;
    }
    // The walk ends at the first match: a failed read throws instead of moving on to the next
    // process of that name. The count of 1 makes all four types give the same value.
    double value = getProcessAttribute(process, attribute, type, 1);
    if (value == kFailed) {
      throw ProcessingException(__FILE__, __LINE__, "Failed to get process attributes", 0);
    }
    return new ResultInfo(static_cast<int64_t>(value));
  }
  throw ProcessingException(
      __FILE__, __LINE__,
      "Failed to process attribute...could not open or find process or user does not match.", 0);
}

}  // namespace quorvanta
