/*
 * Finds and deletes the temporary files that dead writers left in a target's directory. The target
 * is resolved to a directory descriptor and a name, the directory's names are collected, and each
 * is parsed for a writer's pid. Checks and removals go through that same descriptor, so they stay
 * in one directory even if its path is renamed meanwhile.
 */
#include "platform/LeftoverTempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

namespace {

// The name createTempIn gives its new file: the target's name (cut short
// where need be), ".tmp.", the writer's pid, "." and a number.
const char kTempMarker[] = ".tmp.";
const size_t kMaxNumberDigits = 19;

bool isNumber(const std::string& text) {
  return !text.empty() && text.size() <= kMaxNumberDigits &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The writer's pid when name is base's temporary name, otherwise 0.
long writerOf(const std::string& name, const std::string& base) {
  // With base "log", the name "log.tmp.812.3" leaves "812.3", so the pid is 812. "log.tmp.812"
  // lacks the second dot and "log.tmp.812.3.4" has "3.4" as its number, so both give 0.
  const std::string prefix = base + kTempMarker;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::string numbers = name.substr(prefix.size());
  size_t dot = numbers.find('.');
  if (dot == std::string::npos) return 0;
  std::string pid = numbers.substr(0, dot);
  if (!isNumber(pid) || !isNumber(numbers.substr(dot + 1))) return 0;
  long writer = std::strtol(pid.c_str(), nullptr, 10);
  return writer > 0 ? writer : 0;
}

bool writerIsAlive(long pid) {
  // A file with our own pid counts as left by an earlier process that had the same one. This holds
  // only while this process has no replacement of that target under way.
  if (pid == static_cast<long>(getpid())) return false;  // nothing written yet
  // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but may
  // not be signalled.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> namesIn(int directory) {
  std::vector<std::string> names;
  // A second descriptor is opened because closedir closes the one it works on, and the caller
  // still needs its own.
  int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds.
    close(listing);
    return names;
  }
  while (dirent* entry = readdir(entries)) names.push_back(entry->d_name);
  closedir(entries);
  return names;
}

}  // namespace

std::vector<LeftoverTempFile> removeLeftoverTempFiles(const std::string& path) {
  std::vector<LeftoverTempFile> found;
  ResolvedPath target;
  if (!target.resolve(path, LastLink::kKept, nullptr)) return found;
  const int directory = target.directory();
  const std::string base = tempNameBase(target.name());
  for (const std::string& name : namesIn(directory)) {
    long writer = writerOf(name, base);
    if (writer == 0 || writerIsAlive(writer)) continue;
    struct stat status;
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    LeftoverTempFile leftover;
    leftover.path = target.pathOf(name);
    if (unlinkat(directory, name.c_str(), 0) != 0) leftover.error = std::strerror(errno);
    found.push_back(leftover);
  }
  return found;
}

}  // namespace platform
}  // namespace quorvanta
