/*
 * Runs a shell command and returns the first line of its output by way of a temporary file, with
 * quoting for text placed in such commands.
 */
#include "platform/Process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kMaxLine = 1023;

// A relative TMPDIR is ignored.
std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

// Cuts the line at 1023 bytes and drops its line ending. An empty file gives an empty line and
// still succeeds.
bool readFirstLine(const std::string& path, std::string& line) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  std::vector<char> buffer(kMaxLine + 1, '\0');
  if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file) == nullptr) {
    buffer[0] = '\0';
  }
  std::fclose(file);
  line.assign(buffer.data(), std::strcspn(buffer.data(), "\r\n"));
  return true;
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted("'");
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

long currentProcessId() { return static_cast<long>(getpid()); }

bool runCommandFirstLine(const std::string& command, std::string& firstLine) {
  std::string outputName = tempDirectory() + "/qv_cmd_XXXXXX";
  std::vector<char> nameBuffer(outputName.begin(), outputName.end());
  nameBuffer.push_back('\0');
  int fd = mkstemp(nameBuffer.data());
  if (fd < 0) return false;
  // Only the name is needed from here on, as the shell opens the file itself.
  close(fd);
  outputName = nameBuffer.data();

  int status = runShell(command + " > " + shellQuoted(outputName));
  bool ok = status == 0 && readFirstLine(outputName, firstLine);
  std::remove(outputName.c_str());
  return ok;
}

}  // namespace platform
}  // namespace quorvanta
