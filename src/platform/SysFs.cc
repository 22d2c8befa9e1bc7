#include "platform/SysFs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

namespace quorvanta {
namespace platform {

namespace {

// Never destroyed: worker threads may read sysfs while the process exits.
std::string& rootSetting() {
  static std::string* root = new std::string("/sys");
  return *root;
}

std::string below(const std::string& relativePath) { return sysRoot() + "/" + relativePath; }

}  // namespace

std::string sysRoot() { return rootSetting(); }

void setSysRoot(const std::string& root) { rootSetting() = root.empty() ? "/sys" : root; }

bool readSysValue(const std::string& relativePath, std::string* value) {
  std::ifstream in(below(relativePath));
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) && !in.eof()) return false;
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
