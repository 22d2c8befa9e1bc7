#include "platform/SysFs.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/ReadableFile.h"

namespace quorvanta {
namespace platform {

namespace {

// A sysfs attribute holds one page at most.
const int64_t kMaxValueBytes = 4096;

// Never destroyed: worker threads may read sysfs while the process exits.
std::string& rootSetting() {
  static std::string* root = new std::string("/sys");
  return *root;
}

std::string below(const std::string& relativePath) { return sysRoot() + "/" + relativePath; }

}  // namespace

std::string sysRoot() { return rootSetting(); }

void setSysRoot(const std::string& root) { rootSetting() = root.empty() ? "/sys" : root; }

// A regular file only, and at most one page of it: a FIFO, a device or a
// line without end found below the root must not hold up the reader.
bool readSysValue(const std::string& relativePath, std::string* value) {
  ReadableFile file;
  if (!file.open(below(relativePath))) return false;
  file.limitReads(kMaxValueBytes);
  std::string line;
  if (!file.readLine(&line) && file.error() != 0) return false;
  *value = line;
  return true;
}

bool sysPathExists(const std::string& relativePath) {
  struct stat info;
  return stat(below(relativePath).c_str(), &info) == 0;
}

bool listSysDirectory(const std::string& relativePath, std::vector<std::string>* names) {
  DIR* directory = opendir(below(relativePath).c_str());
  if (directory == nullptr) return false;
  while (struct dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(directory);
  return true;
}

}  // namespace platform
}  // namespace quorvanta
