#include "platform/WorkingDirectory.h"

#include <limits.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

std::string absolutePath(const std::string& path) {
  std::string native = nativePath(path);
  if (native.empty() || native[0] == '/') return native;
  char directory[PATH_MAX];
  if (getcwd(directory, sizeof directory) == nullptr) return native;
  std::string base = directory;
  if (base.back() != '/') base += '/';
  while (native.compare(0, 2, "./") == 0) native.erase(0, 2);
  return base + native;
}

}  // namespace platform
}  // namespace quorvanta
