/*
 * Removes and creates directory trees, changes the current directory and stamps write times,
 * passing each path through nativePath first. Tree removal lets nftw hand the entries to a
 * callback that ignores failures, so the result comes from looking at the path again afterwards.
 * Directory creation likewise ends by testing what is there.
 */
#include "platform/FileTree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

// Goes on past an entry it cannot remove; the caller checks the result.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DEPTH reports a directory after its contents, as FTW_DP, so rmdir finds it empty if its
  // entries could be removed.
  if (type == FTW_DP || type == FTW_DNR) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool removeTree(const std::string& path) {
  std::string native = nativePath(path);
  // A trailing '/' would make lstat follow a link in the last part.
  while (native.size() > 1 && native[native.size() - 1] == '/') native.erase(native.size() - 1);
  if (!pathExists(native)) return true;
  nftw(native.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return !pathExists(native);
}

bool makeDirectories(const std::string& path) {
  std::string native = nativePath(path);
  // Each '/' after the first character ends a prefix, and so does the end of the path: "/a/b"
  // makes "/a", then "/a/b".
  for (size_t end = 1; end <= native.size(); ++end) {
    if (end < native.size() && native[end] != '/') continue;
    std::string prefix = native.substr(0, end);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also stands for a plain file of that name, which this check turns into false.
  return isDirectory(native);
}

bool changeDirectory(const std::string& path) {
  return chdir(nativePath(path).c_str()) == 0;
}

void setFileWriteTime(const std::string& path, std::time_t when) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, nativePath(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace platform
}  // namespace quorvanta
