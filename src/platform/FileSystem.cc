/*
 * Opens, reads, creates, renames and removes files through POSIX calls, reporting failure by false
 * or -1. Appending, removing and renaming first walk the path with ResolvedPath, then act on the
 * last name relative to the directory reached. Reading and the existence test pass the whole path
 * to the system, with backslashes turned into slashes. New files start under a random temporary
 * name from createTempIn, whose caller must rename or remove them; createFileInPlaceOf does both
 * itself.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

namespace {

// The longest part of a name kept before ".tmp.<pid>.<number>": a pid of
// up to 10 digits and a number of up to 19 fit in the rest of NAME_MAX.
const size_t kTempBaseMax = NAME_MAX - (5 + 10 + 1 + 19);

}  // namespace

// Only the part after the last slash counts against the limit. With a NAME_MAX of 255, 35 bytes go
// to the suffix, so "logs/" plus a 255-byte name keeps "logs/" and the first 220 bytes.
std::string tempNameBase(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, start + std::min<size_t>(name.size() - start, kTempBaseMax));
}

int createTempIn(int directory, const std::string& name, unsigned mode, std::string* tempName) {
  const std::string prefix = tempNameBase(name) + ".tmp." + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      // An interrupted call uses up one of the 100 attempts.
      if (errno == EINTR) continue;
      return -1;
    }
    // At most 19 digits, as a leftover's number is read.
    *tempName = prefix + std::to_string(random >> 1);
    int fd = ::openat(directory, tempName->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    // O_EXCL turns a taken name into EEXIST, which is worth another number; any other error would
    // come back under a new name too, so it ends the loop.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string nativePath(const std::string& path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

bool readFile(const std::string& path, std::string& bytes) {
  int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content;
  char buffer[65536];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof(buffer))) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  // Swapped in only after end of file, so a read that fails halfway leaves the caller's bytes
  // untouched.
  bytes.swap(content);
  return true;
}

int regularFileOnly(int fd) {
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    // Set after the close, which could overwrite errno; a failed fstat is reported as EINVAL too.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int openRegularFileForReading(const std::string& path) {
  return regularFileOnly(
      ::open(nativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int openRegularFileForAppending(const std::string& path, unsigned mode) {
  ResolvedPath file;
  if (!file.resolve(path, LastLink::kKept, nullptr)) return -1;
  // Nothing but a regular file is opened (a device or FIFO, not even once).
  struct stat status;
  // This looks at the object the walk found; regularFileOnly checks again after openat, because
  // the name may hold something else by then.
  if (file.exists()) {
    if (::fstat(file.object(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
      errno = S_ISLNK(status.st_mode) ? ELOOP : (S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
      return -1;
    }
  }
  // A terminal named here must not become the process's controlling one.
  return regularFileOnly(
      ::openat(file.directory(), file.name().c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               static_cast<mode_t>(mode)));
}

int createFileInPlaceOf(int directory, const std::string& name) {
  std::string tempName;
  int fd = createTempIn(directory, name, 0600, &tempName);
  if (fd < 0) return -1;
  // The mode asked for at creation is narrowed by the umask.
  if (::fchmod(fd, 0600) != 0 ||
      ::renameat(directory, tempName.c_str(), directory, name.c_str()) != 0) {
    // Kept across the cleanup calls, which may change errno, so the caller sees why the step
    // failed.
    const int error = errno;
    ::unlinkat(directory, tempName.c_str(), 0);
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool pathExists(const std::string& path) {
  struct stat info;
  // lstat does not follow a final link, so a dangling link counts as existing.
  return ::lstat(nativePath(path).c_str(), &info) == 0;
}

bool removeFile(const std::string& path) {
  ResolvedPath file;
  return file.resolve(path, LastLink::kKept, nullptr) &&
         ::unlinkat(file.directory(), file.name().c_str(), 0) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  ResolvedPath source, target;
  // Both walks must succeed before anything moves; renameat fails with EXDEV across file systems,
  // and nothing is copied instead.
  return source.resolve(from, LastLink::kKept, nullptr) &&
         target.resolve(to, LastLink::kKept, nullptr) &&
         ::renameat(source.directory(), source.name().c_str(), target.directory(),
                    target.name().c_str()) == 0;
}

}  // namespace platform
}  // namespace quorvanta
