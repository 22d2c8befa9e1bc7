/*
 * Builds and runs shell command lines. A batch file's path is converted by nativePath before
 * quoting, so the quotes enclose the final text.
 */
#include "platform/CommandInterpreter.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {

std::string batchFileCommand(const std::string& path) {
  return "/bin/sh " + shellQuoted(nativePath(path));
}

int runCommand(const std::string& command) { return runShell(command); }

}  // namespace platform
}  // namespace quorvanta
