/*
 * Makes relative paths absolute, either against the working directory at the time of the call or
 * against the one recorded during static initialization. Both ways share one join, which leaves
 * the path relative when the directory could not be read.
 */
#include "platform/WorkingDirectory.h"

#include <limits.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

std::string currentDirectory() {
  char directory[PATH_MAX];
  if (getcwd(directory, sizeof directory) == nullptr) return std::string();
  return directory;
}

// Leading "./" parts are dropped, and a base ending in a slash gets no second one: "/srv" with
// "././a" gives "/srv/a", "/" with "a" gives "/a".
std::string joinRelative(const std::string& base, std::string relative) {
  if (base.empty()) return relative;
  while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  return base.back() == '/' ? base + relative : base + '/' + relative;
}

// Taken before main runs.
const std::string kStartupDirectory = currentDirectory();

}  // namespace

std::string absolutePath(const std::string& path) {
  std::string native = nativePath(path);
  if (native.empty() || native[0] == '/') return native;
  return joinRelative(currentDirectory(), native);
}

const std::string& startupDirectory() { return kStartupDirectory; }

std::string fromStartupDirectory(const std::string& path) {
  bool relative = !path.empty() && path[0] != '/' && path[0] != '\\';
  return relative ? joinRelative(kStartupDirectory, nativePath(path)) : path;
}

}  // namespace platform
}  // namespace quorvanta
