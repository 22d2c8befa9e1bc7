/*
 * Opens directories by walking from "/" one descriptor at a time and checking owner and mode of
 * each before going further down. open() sets handle_ and path_ together after the whole walk has
 * passed, and the other methods work relative to that handle, so it must have succeeded first.
 * Private subdirectories reach their own object through adopt(), which applies a stricter check
 * than the walk. Names passed to the methods that open, make or identify entries must be single
 * path components, since a slash or ".." would lead out of the directory.
 */
#include "platform/TrustedDirectory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

namespace {

// O_NOFOLLOW and O_DIRECTORY together make the open fail on a link, even one that points to a
// directory.
const int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool isTrustedDirectory(int directory, const std::string& path, bool above, std::string* error) {
  struct stat status;
  // Checks the open descriptor, not the path, so the answer holds for the very directory the
  // caller goes on to use.
  if (::fstat(directory, &status) != 0) return failWith(error, systemError(path));
  if (!S_ISDIR(status.st_mode)) return failWith(error, path + " is not a directory");
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return failWith(error, path + " belongs to the user " + std::to_string(status.st_uid));
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  // Reached only when group or others may write. A root-owned /tmp with mode 1777 passes as a step
  // on the way, but is refused as the last directory.
  if (above && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0) return true;
  return failWith(error, path + " is writable by group or others");
}

namespace {

// The path with its links resolved, and the plain names missing at its end
// (when they may be made).
bool resolveExisting(const std::string& path, bool createMissing, std::string* resolved,
                     std::vector<std::string>* missing, std::string* error) {
  std::string existing = path;
  char buffer[PATH_MAX];
  // Cuts one component off the end until the rest exists. With only /srv present, "/srv/a/b"
  // leaves "/srv" resolved and a, b in missing. The loop ends at "/" at the latest, because the
  // caller passes absolute paths only.
  while (::realpath(existing.c_str(), buffer) == nullptr) {
    if (errno != ENOENT || !createMissing) return failWith(error, systemError(existing));
    size_t slash = existing.find_last_of('/');
    std::string last = existing.substr(slash + 1);
    // A ".." after a missing directory has nothing to be resolved against, and the later walk
    // takes plain names only.
    if (last == "..") return failWith(error, path + " is missing a directory before \"..\"");
    // Inserted in front because the names are found last to first. An empty name comes from a
    // trailing or doubled slash.
    if (!last.empty() && last != ".") missing->insert(missing->begin(), last);
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  *resolved = buffer;
  return true;
}

}  // namespace

bool TrustedDirectory::open(const std::string& path, bool createMissing, std::string* error) {
  // Cleared first, so a failed open leaves no earlier directory in use.
  handle_.reset();
  path_.clear();
  const std::string native = nativePath(path);
  if (native.empty() || native[0] != '/') return failWith(error, path + " is not an absolute path");
  std::string resolved;
  std::vector<std::string> missing;
  if (!resolveExisting(native, createMissing, &resolved, &missing, error)) return false;

  std::vector<std::string> parts = pathParts(resolved);
  // Parts from this index on were missing and may be made; the ones before it are only opened.
  const size_t existing = parts.size();
  parts.insert(parts.end(), missing.begin(), missing.end());
  Descriptor current(::open("/", kDirectoryFlags));
  std::string walked = "/";
  if (!current.valid()) return failWith(error, systemError(walked));
  if (!isTrustedDirectory(current.get(), walked, !parts.empty(), error)) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    walked = (i == 0 ? "" : walked) + "/" + parts[i];
    // EEXIST is accepted because the entry may have appeared since it was resolved, or be a link
    // without a target. Either way the open and the check below decide. The parent has passed its
    // own check before anything is made in it.
    if (i >= existing && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 &&
        errno != EEXIST) {
      return failWith(error, systemError(walked));
    }
    // A part that has become a link since it was resolved does not open.
    Descriptor next(::openat(current.get(), parts[i].c_str(), kDirectoryFlags));
    if (!next.valid()) return failWith(error, systemError(walked));
    // The looser rule for sticky directories applies to all parts but the last.
    if (!isTrustedDirectory(next.get(), walked, i + 1 < parts.size(), error)) return false;
    current = std::move(next);
  }
  handle_ = std::move(current);
  path_ = walked;
  return true;
}

bool TrustedDirectory::makeFreshPrivate(const std::string& name, TrustedDirectory* made,
                                        std::string* error) const {
  if (!isPlainName(name)) return failWith(error, "\"" + name + "\" is not a plain name");
  const std::string path = pathOf(name);
  if (!removeTree(path)) return failWith(error, "unable to remove " + path);
  // Here EEXIST is a failure: the directory must be new, not one that turned up after the removal.
  if (::mkdirat(handle_.get(), name.c_str(), 0700) != 0) return failWith(error, systemError(path));
  Descriptor directory(::openat(handle_.get(), name.c_str(), kDirectoryFlags));
  // The umask can take bits away from the mode given to mkdirat; fchmod sets exactly 0700.
  if (!directory.valid() || ::fchmod(directory.get(), 0700) != 0) {
    return failWith(error, systemError(path));
  }
  return made->adopt(std::move(directory), path, error);
}

bool TrustedDirectory::openPrivate(const std::string& name, TrustedDirectory* opened,
                                   std::string* error) const {
  if (!isPlainName(name)) return failWith(error, "\"" + name + "\" is not a plain name");
  const std::string path = pathOf(name);
  Descriptor directory(::openat(handle_.get(), name.c_str(), kDirectoryFlags));
  if (!directory.valid()) return failWith(error, systemError(path));
  return opened->adopt(std::move(directory), path, error);
}

// Only a directory of this process's user with no access for anyone else.
bool TrustedDirectory::adopt(Descriptor handle, const std::string& path, std::string* error) {
  struct stat status;
  if (::fstat(handle.get(), &status) != 0) return failWith(error, systemError(path));
  // Unlike in the walk, root's ownership is not enough for another user, and read access counts as
  // well: 0755 is refused, 0700 passes.
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return failWith(error, path + " is not a private directory of this user");
  }
  handle_ = std::move(handle);
  path_ = path;
  return true;
}

int TrustedDirectory::createFile(const std::string& name) const {
  if (!isPlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  // Without AT_REMOVEDIR a directory at name is not removed, and the call fails. O_EXCL below then
  // fails if anything has taken the name again, so the descriptor is always that of a new file.
  if (::unlinkat(handle_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  return ::openat(handle_.get(), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Without blocking, so that a FIFO cannot hold the open; refused after it.
int TrustedDirectory::appendToFile(const std::string& name) const {
  if (!isPlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  return regularFileOnly(::openat(handle_.get(), name.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              0600));
}

int TrustedDirectory::openForReading(const std::string& name) const {
  if (!isPlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  // Opening a FIFO for reading with O_NONBLOCK returns at once even without a writer, and
  // regularFileOnly then turns it away.
  return regularFileOnly(
      ::openat(handle_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool TrustedDirectory::identify(const std::string& name, FileIdentity* identity) const {
  struct stat status;
  // A link is examined itself and is not a regular file, so it gives false, as a bad or missing
  // name does.
  if (!isPlainName(name) ||
      ::fstatat(handle_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

// The current directory belongs to the whole process, so this changes how relative paths resolve
// in every thread.
bool TrustedDirectory::enter() const { return ::fchdir(handle_.get()) == 0; }

std::string TrustedDirectory::pathOf(const std::string& name) const {
  // The root already ends in a slash; joining as usual would give "//name".
  return path_ == "/" ? "/" + name : path_ + "/" + name;
}

}  // namespace platform
}  // namespace quorvanta
