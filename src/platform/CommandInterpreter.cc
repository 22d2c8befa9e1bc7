#include "platform/CommandInterpreter.h"

#include <sys/wait.h>

#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace quorvanta {
namespace platform {

std::string batchFileCommand(const std::string& path) {
  return "/bin/sh " + shellQuoted(nativePath(path));
}

int runCommand(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace platform
}  // namespace quorvanta
