#include "platform/TrustedDirectory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileTree.h"

namespace quorvanta {
namespace platform {

namespace {

const int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As the system resolves paths.
const int kMaxLinks = 40;

bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The non-empty parts of an absolute path, "." dropped.
std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// Whether only this process's user or root can change the directory: it is
// theirs and not writable by group or others. A directory above the last may
// instead be root's with the sticky bit, where others cannot move our entries.
bool isSafe(int directory, const std::string& path, bool above, std::string* error) {
  struct stat status;
  if (::fstat(directory, &status) != 0) return fail(error, systemError(path));
  if (!S_ISDIR(status.st_mode)) return fail(error, path + " is not a directory");
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return fail(error, path + " belongs to the user " + std::to_string(status.st_uid));
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  if (above && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0) return true;
  return fail(error, path + " is writable by group or others");
}

// The path with its links resolved, and the plain names missing at its end
// (when they may be made).
bool resolveExisting(const std::string& path, bool createMissing, std::string* resolved,
                     std::vector<std::string>* missing, std::string* error) {
  std::string existing = path;
  char buffer[PATH_MAX];
  while (::realpath(existing.c_str(), buffer) == nullptr) {
    if (errno != ENOENT || !createMissing) return fail(error, systemError(existing));
    size_t slash = existing.find_last_of('/');
    std::string last = existing.substr(slash + 1);
    if (last == "..") return fail(error, path + " is missing a directory before \"..\"");
    if (!last.empty() && last != ".") missing->insert(missing->begin(), last);
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  *resolved = buffer;
  return true;
}

}  // namespace

bool TrustedDirectory::open(const std::string& path, bool createMissing, std::string* error) {
  handle_.reset();
  path_.clear();
  const std::string native = nativePath(path);
  if (native.empty() || native[0] != '/') return fail(error, path + " is not an absolute path");
  std::string resolved;
  std::vector<std::string> missing;
  if (!resolveExisting(native, createMissing, &resolved, &missing, error)) return false;

  std::vector<std::string> parts = partsOf(resolved);
  const size_t existing = parts.size();
  parts.insert(parts.end(), missing.begin(), missing.end());
  Descriptor current(::open("/", kDirectoryFlags));
  std::string walked = "/";
  if (!current.valid()) return fail(error, systemError(walked));
  if (!isSafe(current.get(), walked, !parts.empty(), error)) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    walked = (i == 0 ? "" : walked) + "/" + parts[i];
    if (i >= existing && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 &&
        errno != EEXIST) {
      return fail(error, systemError(walked));
    }
    // A part that has become a link since it was resolved does not open.
    Descriptor next(::openat(current.get(), parts[i].c_str(), kDirectoryFlags));
    if (!next.valid()) return fail(error, systemError(walked));
    if (!isSafe(next.get(), walked, i + 1 < parts.size(), error)) return false;
    current = std::move(next);
  }
  handle_ = std::move(current);
  path_ = walked;
  return true;
}

bool TrustedDirectory::openHolderOf(const std::string& path, std::string* name,
                                    std::string* error) {
  handle_.reset();
  path_.clear();
  name->clear();
  const std::string native = nativePath(path);
  if (native.empty() || native[0] != '/') return fail(error, path + " is not an absolute path");
  std::vector<std::string> parts = partsOf(native);
  std::deque<std::string> pending(parts.begin(), parts.end());
  std::vector<Descriptor> directories;  // "/" first, then each directory walked into
  std::vector<std::string> names;       // their names
  const auto pathOf = [&names](const std::string& last) {
    std::string text;
    for (const std::string& part : names) text += "/" + part;
    return last.empty() ? (text.empty() ? "/" : text) : text + "/" + last;
  };
  directories.emplace_back(::open("/", kDirectoryFlags));
  if (!directories.back().valid()) return fail(error, systemError("/"));
  if (!isSafe(directories.back().get(), "/", true, error)) return false;
  for (int links = 0; !pending.empty();) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part == "..") {
      if (directories.size() > 1) {
        directories.pop_back();
        names.pop_back();
      }
      continue;
    }
    const int directory = directories.back().get();
    struct stat status;
    if (::fstatat(directory, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!pending.empty() || errno != ENOENT) return fail(error, systemError(pathOf(part)));
      *name = part;  // a file not made yet
      break;
    }
    if (S_ISLNK(status.st_mode)) {
      if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return fail(error,
                    pathOf(part) + " is a link of the user " + std::to_string(status.st_uid));
      }
      if (++links > kMaxLinks) return fail(error, path + " leads through too many links");
      char target[PATH_MAX];
      ssize_t length = ::readlinkat(directory, part.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return fail(error, systemError(pathOf(part)));
      }
      const std::string text(target, static_cast<size_t>(length));
      if (text[0] == '/') {
        directories.resize(1);
        names.clear();
      }
      std::vector<std::string> linked = partsOf(text);
      pending.insert(pending.begin(), linked.begin(), linked.end());
      continue;
    }
    if (pending.empty()) {
      *name = part;
      break;
    }
    Descriptor next(::openat(directory, part.c_str(), kDirectoryFlags));
    if (!next.valid()) return fail(error, systemError(pathOf(part)));
    if (!isSafe(next.get(), pathOf(part), true, error)) return false;
    directories.push_back(std::move(next));
    names.push_back(part);
  }
  if (name->empty()) return fail(error, path + " names no file");
  if (!isSafe(directories.back().get(), pathOf(""), false, error)) return false;
  handle_ = std::move(directories.back());
  path_ = pathOf("");
  return true;
}

bool TrustedDirectory::makeFreshPrivate(const std::string& name, TrustedDirectory* made,
                                        std::string* error) const {
  if (!isPlainName(name)) return fail(error, "\"" + name + "\" is not a plain name");
  const std::string path = pathOf(name);
  if (!removeTree(path)) return fail(error, "unable to remove " + path);
  if (::mkdirat(handle_.get(), name.c_str(), 0700) != 0) return fail(error, systemError(path));
  Descriptor directory(::openat(handle_.get(), name.c_str(), kDirectoryFlags));
  if (!directory.valid() || ::fchmod(directory.get(), 0700) != 0) {
    return fail(error, systemError(path));
  }
  return made->adopt(std::move(directory), path, error);
}

bool TrustedDirectory::openPrivate(const std::string& name, TrustedDirectory* opened,
                                   std::string* error) const {
  if (!isPlainName(name)) return fail(error, "\"" + name + "\" is not a plain name");
  const std::string path = pathOf(name);
  Descriptor directory(::openat(handle_.get(), name.c_str(), kDirectoryFlags));
  if (!directory.valid()) return fail(error, systemError(path));
  return opened->adopt(std::move(directory), path, error);
}

// Only a directory of this process's user with no access for anyone else.
bool TrustedDirectory::adopt(Descriptor handle, const std::string& path, std::string* error) {
  struct stat status;
  if (::fstat(handle.get(), &status) != 0) return fail(error, systemError(path));
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail(error, path + " is not a private directory of this user");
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
  return regularFileOnly(
      ::openat(handle_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool TrustedDirectory::identify(const std::string& name, FileIdentity* identity) const {
  struct stat status;
  if (!isPlainName(name) ||
      ::fstatat(handle_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

bool TrustedDirectory::enter() const { return ::fchdir(handle_.get()) == 0; }

std::string TrustedDirectory::pathOf(const std::string& name) const {
  return path_ == "/" ? "/" + name : path_ + "/" + name;
}

}  // namespace platform
}  // namespace quorvanta
