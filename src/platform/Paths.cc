/*
 * Locates the running program's directory through /proc/self/exe, unless an override is set, and
 * searches $PATH for executables.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

namespace quorvanta {
namespace platform {

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

std::string& programDirectoryOverride() {
  // Never freed, so the override can still be read while static objects are destroyed at exit.
  static std::string* directory = new std::string;
  return *directory;
}

}  // namespace

void setProgramDirectoryForTesting(const std::string& directory) {
  programDirectoryOverride() = directory;
}

std::string programDirectory() {
  const std::string& override = programDirectoryOverride();
  if (!override.empty()) return override.back() == '/' ? override : override + "/";
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "./";
  std::string program(buffer, static_cast<size_t>(length));
  // Keeps the last slash: "/opt/app/tool" gives "/opt/app/".
  return program.substr(0, program.rfind('/') + 1);
}

bool findOnSearchPath(const std::string& name, std::string* path) {
  const char* searchPath = getenv("PATH");
  if (searchPath == nullptr || name.empty() || name.find('/') != std::string::npos) return false;
  std::istringstream directories(searchPath);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty() || directory[0] != '/') continue;
    std::string candidate = directory + (directory.back() == '/' ? "" : "/") + name;
    struct stat info;
    // Directories can carry execute permission too, hence the test for a regular file. stat
    // follows symbolic links, so a link to an executable file counts.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace platform
}  // namespace quorvanta
