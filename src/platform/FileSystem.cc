#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace quorvanta {
namespace platform {

namespace {

// The longest part of a name kept before ".tmp.<pid>.<number>": a pid of
// up to 10 digits and a number of up to 19 fit in the rest of NAME_MAX.
const size_t kTempBaseMax = NAME_MAX - (5 + 10 + 1 + 19);

std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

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
      if (errno == EINTR) continue;
      return -1;
    }
    // At most 19 digits, as a leftover's number is read.
    *tempName = prefix + std::to_string(random >> 1);
    int fd = ::openat(directory, tempName->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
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
  bytes.swap(content);
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string target = nativePath(path);
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string tempName;
  int fd = createTempIn(AT_FDCWD, target, 0666, &tempName);
  if (fd < 0) return false;

  struct stat existing;
  bool ok = true;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  }
  ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tempName.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;  // the failed step's, for the caller
    ::unlink(tempName.c_str());
    errno = error;
    return false;
  }
  syncDirectory(directoryOf(target));
  return true;
}

int regularFileOnly(int fd) {
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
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
  // A terminal named here must not become the process's controlling one.
  return regularFileOnly(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
      static_cast<mode_t>(mode)));
}

int createFileInPlaceOf(int directory, const std::string& name) {
  std::string tempName;
  int fd = createTempIn(directory, name, 0600, &tempName);
  if (fd < 0) return -1;
  // The mode asked for at creation is narrowed by the umask.
  if (::fchmod(fd, 0600) != 0 ||
      ::renameat(directory, tempName.c_str(), directory, name.c_str()) != 0) {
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
  return ::lstat(nativePath(path).c_str(), &info) == 0;
}

bool removeFile(const std::string& path) {
  return std::remove(nativePath(path).c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  return std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

}  // namespace platform
}  // namespace quorvanta
