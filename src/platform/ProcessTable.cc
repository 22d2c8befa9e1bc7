/*
 * Reads the process table from procfs: the ids, the program each one runs, and the numbers in its
 * stat entry. Reading and parsing are separate, so the same parser serves a live process and text
 * the caller already holds. Processor times are a reduced view of the full stat record and go
 * through that one parser. Nothing is cached between calls except the clock tick rate.
 */
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

// Tells process directories from other procfs entries such as "self" or "meminfo"; the empty text
// is refused explicitly because the loop would accept it.
bool isNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

std::string afterLastSlash(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool executableName(long pid, std::string* name) {
  const std::string link = procRoot() + "/" + std::to_string(pid) + "/exe";
  char target[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return false;
  std::string path(target, static_cast<size_t>(length));
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.erase(path.size() - kDeleted.size());
  }
  *name = afterLastSlash(path);
  return !name->empty();
}

}  // namespace

std::vector<long> processIds() {
  std::vector<long> ids;
  DIR* directory = ::opendir(procRoot().c_str());
  if (directory == nullptr) return ids;
  while (struct dirent* entry = ::readdir(directory)) {
    if (isNumber(entry->d_name)) ids.push_back(strtol(entry->d_name, nullptr, 10));
  }
  ::closedir(directory);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool processProgramName(long pid, std::string* name) {
  return executableName(pid, name);
}

// The ids come in ascending order, so the first match is the lowest. The result of the lookup is
// tested before program, which may still hold the name of an earlier process after a failed read.
bool findProcessByProgramName(const std::string& name, long* pid) {
  std::string program;
  for (long id : processIds()) {
    if (processProgramName(id, &program) && program == name) {
      *pid = id;
      return true;
    }
  }
  return false;
}

// The buffer belongs to the caller so that a loop over many processes can use one string for all
// of them.
bool readProcessStat(long pid, ProcessStat* stat, std::string* buffer) {
  return readProcFile(std::to_string(pid) + "/stat", buffer) && parseProcessStat(*buffer, stat);
}

bool parseProcessStat(const std::string& text, ProcessStat* stat) {
  // The command name in parentheses may hold blanks and parentheses itself;
  // the fields after it start with the state, field 3.
  std::string::size_type close = text.rfind(')');
  if (close == std::string::npos) {
    errno = EINVAL;
    return false;
  }
  // For "7 (a) b) S 1 7 7 ..." the last parenthesis is the one before " S", so the state is 'S'
  // and the parent is 1.
  const char* p = text.c_str() + close + 1;
  char state = 0;
  // Indexed by the field number itself, so 23 elements make index 22 valid; the lowest slots stay
  // unused.
  uint64_t fields[23] = {0};
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    // Text that ends before field 22 fails here, and *stat is unchanged because it is filled only
    // after the loop.
    if (*p == '\0' || *p == '\n') {
      errno = EINVAL;
      return false;
    }
    if (field == 3) {
      state = *p;
    } else {
      // strtoull stops at the blank after the number; the loop below moves p there.
      fields[field] = strtoull(p, nullptr, 10);
    }
    while (*p != ' ' && *p != '\0' && *p != '\n') ++p;
  }
  stat->state = state;
  stat->parent = static_cast<long>(fields[4]);
  stat->group = static_cast<long>(fields[5]);
  stat->session = static_cast<long>(fields[6]);
  stat->minorFaults = fields[10];
  stat->majorFaults = fields[12];
  stat->userTicks = fields[14];
  stat->systemTicks = fields[15];
  stat->startTime = fields[22];
  return true;
}

bool readProcessCpuTimes(long pid, ProcessCpuTimes* times, std::string* buffer) {
  return readProcFile(std::to_string(pid) + "/stat", buffer) && parseProcessCpuTimes(*buffer, times);
}

bool parseProcessCpuTimes(const std::string& text, ProcessCpuTimes* times) {
  ProcessStat stat;
  if (!parseProcessStat(text, &stat)) return false;
  times->ticks = stat.userTicks + stat.systemTicks;
  times->startTime = stat.startTime;
  return true;
}

long clockTicksPerSecond() {
  // Asked once and kept for the life of the program. The fallback keeps the value above zero,
  // which getProcessTimes relies on when it divides by it.
  static const long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  return ticks;
}

}  // namespace platform
}  // namespace quorvanta
