/*
 * Leads from a process id to the account it runs under in two separate steps. The effective user
 * id comes from the process's procfs status text, and the password database then maps a user id to
 * a name. Both functions write their result only on success.
 */
#include "platform/ProcessAccounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

bool processUserId(ProcessHandle process, uid_t* uid) {
  std::string status;
  if (!readProcFile(std::to_string(process) + "/status", &status)) return false;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    // The real id comes first, so "Uid: 1000 0 0 0" gives 0, the effective id.
    if (!(ids >> real >> effective)) return false;
    *uid = static_cast<uid_t>(effective);
    return true;
  }
  return false;
}

bool accountName(uid_t uid, std::string* name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  int error;
  // An entry larger than the suggested size asks for a larger buffer.
  while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    // From 16384 bytes, six doublings reach the 1 MiB limit; ERANGE at that size ends the loop and
    // counts as failure.
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return false;
  *name = found->pw_name;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
