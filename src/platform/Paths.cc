#include "platform/Paths.h"

#include <unistd.h>

#include <climits>

namespace quorvanta {
namespace platform {

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

std::string& programDirectoryOverride() {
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
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "./";
  std::string program(buffer, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace platform
}  // namespace quorvanta
