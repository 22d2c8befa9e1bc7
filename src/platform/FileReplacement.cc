#include "platform/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/WorkingDirectory.h"
#include "platform/TrustedDirectory.h"

namespace quorvanta {
namespace platform {

namespace {

bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

bool failWithErrno(std::string* error) { return fail(error, std::strerror(errno)); }

// The directory part ("." or "/" where there is none), opened, and the
// last part.
Descriptor openParent(const std::string& path, std::string* directory, std::string* name) {
  std::string::size_type slash = path.rfind('/');
  *directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return Descriptor(::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Owner and group first (which clears the set-ID bits), then the mode.
bool giveOwnership(int fd, const FileOwnership& ownership, const std::string& target,
                   std::string* error, std::string* notice) {
  if (::fchown(fd, ownership.owner, ownership.group) != 0) {
    if (::geteuid() == 0) return failWithErrno(error);
    if (notice != nullptr) {
      *notice = "Unable to give " + target + " its owner " + std::to_string(ownership.owner) +
                ":" + std::to_string(ownership.group) + " (" + std::strerror(errno) +
                "); it now belongs to user " + std::to_string(::geteuid());
    }
  }
  const mode_t mode = static_cast<mode_t>(ownership.mode) & 07777 & ~(S_ISUID | S_ISGID);
  return ::fchmod(fd, mode) == 0 || failWithErrno(error);
}

// The replacement proper, at name in the open directory.
bool replaceIn(int directory, const std::string& directoryPath, const std::string& name,
               const std::string& bytes, const FileOwnership* ownership, std::string* error,
               std::string* notice) {
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return failWithErrno(error);
  }
  std::string tempName;
  Descriptor file(createTempIn(directory, name, ownership != nullptr ? 0600 : 0666, &tempName));
  if (!file.valid()) return failWithErrno(error);
  const std::string target = directoryPath + "/" + name;
  bool written = file.writeAll(bytes.data(), bytes.size()) || failWithErrno(error);
  written = written && (ownership == nullptr || giveOwnership(file.get(), *ownership, target,
                                                              error, notice));
  written = written && (::fsync(file.get()) == 0 || failWithErrno(error));
  written = written && (::close(file.release()) == 0 || failWithErrno(error));
  written = written && (::renameat(directory, tempName.c_str(), directory, name.c_str()) == 0 ||
                        failWithErrno(error));
  if (!written) {
    const int saved = errno;
    ::unlinkat(directory, tempName.c_str(), 0);
    errno = saved;
    return false;
  }
  ::fsync(directory);
  return true;
}

// The ownership of the regular file at name, when there is one: false with
// errno ENOENT when nothing is there, EINVAL for anything but a regular file.
bool ownershipAt(int directory, const std::string& name, FileOwnership* ownership) {
  struct stat status;
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return false;
  }
  ownership->owner = status.st_uid;
  ownership->group = status.st_gid;
  ownership->mode = status.st_mode & 07777;
  return true;
}

bool isLink(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Opens the trusted directory that the link at path leads to, with the
// target's name there.
bool openLinkTarget(const std::string& path, TrustedDirectory* holder, std::string* name,
                    std::string* error) {
  std::string why;
  if (!holder->openHolderOf(absolutePath(path), name, &why)) {
    return fail(error, "the link cannot be followed safely: " + why);
  }
  return true;
}

}  // namespace

bool replaceFileWith(const std::string& path, const std::string& bytes,
                     const FileOwnership* ownership, std::string* error, std::string* notice) {
  std::string directoryPath;
  std::string name;
  Descriptor directory = openParent(nativePath(path), &directoryPath, &name);
  if (!directory.valid()) return failWithErrno(error);
  return replaceIn(directory.get(), directoryPath, name, bytes, ownership, error, notice);
}

bool resolveFileReplacedFor(const std::string& path, std::string* file, std::string* error) {
  const std::string native = nativePath(path);
  *file = native;
  if (!isLink(native)) return true;
  TrustedDirectory holder;
  std::string name;
  if (!openLinkTarget(native, &holder, &name, error)) return false;
  *file = holder.pathOf(name);
  return true;
}

std::string fileReplacedFor(const std::string& path) {
  std::string file;
  return resolveFileReplacedFor(path, &file, nullptr) ? file : nativePath(path);
}

// The link is resolved once, following only links that no other user can
// have placed; from then on everything happens through the descriptor of the
// target's trusted directory, so that no other user can swap a part of the
// path in between.
bool replaceFileKeepingOwnership(const std::string& path, const std::string& bytes,
                                 std::string* error, std::string* notice) {
  const std::string native = nativePath(path);
  std::string directoryPath;
  std::string name;
  Descriptor opened;
  TrustedDirectory trusted;
  int directory = -1;
  if (isLink(native)) {
    if (!openLinkTarget(native, &trusted, &name, error)) return false;
    directoryPath = trusted.path();
    directory = trusted.descriptor();
  } else {
    opened = openParent(native, &directoryPath, &name);
    if (!opened.valid()) return failWithErrno(error);
    directory = opened.get();
  }
  FileOwnership ownership;
  if (ownershipAt(directory, name, &ownership)) {
    return replaceIn(directory, directoryPath, name, bytes, &ownership, error, notice);
  }
  if (errno != ENOENT) return failWithErrno(error);
  return replaceIn(directory, directoryPath, name, bytes, nullptr, error, notice);
}

}  // namespace platform
}  // namespace quorvanta
