#include "platform/Paths.h"

#include <unistd.h>

#include <climits>

namespace quorvanta {
namespace platform {

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string programDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "./";
  std::string program(buffer, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace platform
}  // namespace quorvanta
