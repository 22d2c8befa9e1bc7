#include "platform/CommandInterpreter.h"

#include <sys/wait.h>

#include <cstdlib>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

// Single quotes keep every byte literal; an embedded quote becomes '\''.
std::string shellQuote(const std::string& text) {
  std::string quoted("'");
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string batchFileCommand(const std::string& path) {
  return "/bin/sh " + shellQuote(nativePath(path));
}

int runCommand(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace platform
}  // namespace quorvanta
