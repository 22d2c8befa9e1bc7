#include "platform/Volumes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/ProcFs.h"

namespace quorvanta {
namespace platform {

namespace {

const char* const kPseudoFileSystems[] = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2",  "configfs",
    "cpuset",     "debugfs",     "devpts",    "devtmpfs", "efivarfs", "fusectl",
    "hugetlbfs",  "mqueue",      "nsfs",      "pipefs",   "proc",     "pstore",
    "rpc_pipefs", "securityfs",  "selinuxfs", "sockfs",   "sysfs",    "tracefs",
};

const char* const kRuntimeRoots[] = {"/dev", "/proc", "/run", "/sys"};

bool isPseudoFileSystem(const std::string& type) {
  for (const char* pseudo : kPseudoFileSystems) {
    if (type == pseudo) return true;
  }
  return false;
}

bool isBelow(const std::string& path, const std::string& root) {
  return path == root || (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool isRuntimeMemoryMount(const std::string& type, const std::string& mountPoint) {
  if (type != "tmpfs" && type != "ramfs") return false;
  for (const char* root : kRuntimeRoots) {
    if (isBelow(mountPoint, root)) return true;
  }
  return false;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The mount table writes blank, tab, line feed and backslash as \ooo.
std::string decodeMountField(const std::string& field) {
  std::string decoded;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' &&
        isOctalDigit(field[i + 1]) && isOctalDigit(field[i + 2]) && isOctalDigit(field[i + 3])) {
      decoded += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                   (field[i + 3] - '0'));
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

}  // namespace

int volumeSpace(const std::string& path, VolumeSpace* space) {
  struct statvfs info;
  while (statvfs(nativePath(path).c_str(), &info) != 0) {
    if (errno != EINTR) return errno;
  }
  space->freeToCaller = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  space->total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return 0;
}

std::vector<std::string> realFileSystemMountPoints() {
  std::vector<std::string> mountPoints;
  std::string table;
  if (!readProcFile("self/mounts", &table)) return mountPoints;
  std::set<std::string> seen;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    mountPoint = decodeMountField(mountPoint);
    if (isPseudoFileSystem(type) || isRuntimeMemoryMount(type, mountPoint)) continue;
    if (seen.insert(mountPoint).second) mountPoints.push_back(mountPoint);
  }
  return mountPoints;
}

}  // namespace platform
}  // namespace quorvanta
