/*
 * Lists the processes under the procfs root and looks up the program name, effective user and
 * account name behind an id. The listing is only a set of ids taken at one time, and each lookup
 * opens the process's files afresh. A process that ends in between therefore shows up as a false
 * result from the lookup, not as an error of the listing.
 */
#include "platform/ProcessList.h"

#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

const char kDeletedMark[] = " (deleted)";

bool parseProcessId(const char* name, ProcessHandle* id) {
  if (!isdigit(static_cast<unsigned char>(*name))) return false;
  char* end = nullptr;
  long value = strtol(name, &end, 10);
  // The whole name must be a positive number that fits the handle: "12ab" stops at 'a' and is
  // refused, as is "0".
  if (*end != '\0' || value <= 0 || value > INT_MAX) return false;
  *id = static_cast<ProcessHandle>(value);
  return true;
}

std::string lastPathPart(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool programFile(ProcessHandle process, std::string* path) {
  std::string link = procRoot() + "/" + std::to_string(process) + "/exe";
  char buffer[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer is
  // treated as cut off and refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  path->assign(buffer, static_cast<size_t>(n));
  const size_t mark = sizeof kDeletedMark - 1;
  // The mark is 10 characters, so "/usr/bin/foo (deleted)" shrinks from 22 to 12. The strict
  // comparison keeps a path from being reduced to nothing.
  if (path->size() > mark && path->compare(path->size() - mark, mark, kDeletedMark) == 0) {
    path->resize(path->size() - mark);
  }
  return true;
}

// Arguments in cmdline are separated by null bytes; without one, the whole content is the word.
bool firstCommandWord(ProcessHandle process, std::string* word) {
  std::string content;
  if (!readProcFile(std::to_string(process) + "/cmdline", &content)) return false;
  *word = content.substr(0, content.find('\0'));
  return true;
}

}  // namespace

std::vector<ProcessHandle> enumProcesses() {
  std::vector<ProcessHandle> ids;
  DIR* dir = opendir(procRoot().c_str());
  if (dir == nullptr) return ids;
  while (struct dirent* entry = readdir(dir)) {
    ProcessHandle id = 0;
    if (parseProcessId(entry->d_name, &id)) ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool processBaseName(ProcessHandle process, std::string* name) {
  std::string path;
  // The command line is read only when the exe link fails. An empty command line still passes
  // here, and the empty name then gives false below.
  if (!programFile(process, &path) && !firstCommandWord(process, &path)) return false;
  *name = lastPathPart(path);
  return !name->empty();
}

bool processUserId(ProcessHandle process, uid_t* uid) {
  std::string status;
  if (!readProcFile(std::to_string(process) + "/status", &status)) return false;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(ids >> real >> effective)) return false;
    *uid = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

bool accountName(uid_t uid, std::string* name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, hence the fixed fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  *name = found->pw_name;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
