#include "platform/ProcFs.h"

#include <fstream>
#include <sstream>

namespace quorvanta {
namespace platform {

namespace {

// Never destroyed: worker threads may read procfs while the process exits.
std::string& rootSetting() {
  static std::string* root = new std::string("/proc");
  return *root;
}

bool parseValueLine(const std::string& line, std::string* name, uint64_t* value) {
  std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::istringstream rest(line.substr(colon + 1));
  if (!(rest >> *value)) return false;
  *name = line.substr(0, colon);
  return true;
}

}  // namespace

std::string procRoot() { return rootSetting(); }

void setProcRoot(const std::string& root) { rootSetting() = root.empty() ? "/proc" : root; }

bool readProcFile(const std::string& relativePath, std::string* content) {
  std::ifstream in(procRoot() + "/" + relativePath);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *content = text.str();
  return !in.bad();
}

bool readProcValues(const std::string& relativePath, std::map<std::string, uint64_t>* values) {
  std::string content;
  if (!readProcFile(relativePath, &content)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::string name;
    uint64_t value = 0;
    if (parseValueLine(line, &name, &value)) (*values)[name] = value;
  }
  return true;
}

}  // namespace platform
}  // namespace quorvanta
