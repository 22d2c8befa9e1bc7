#include "platform/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Descriptor.h"
#include "platform/ErrorText.h"
#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

bool failWithErrno(std::string* error) { return failWith(error, std::strerror(errno)); }

bool giveMode(int fd, const FileOwnership& ownership, std::string* error) {
  const mode_t mode = static_cast<mode_t>(ownership.mode) & 07777 & ~(S_ISUID | S_ISGID);
  return ::fchmod(fd, mode) == 0 || failWithErrno(error);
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
  return giveMode(fd, ownership, error);
}

// What a new file takes of the ownership given.
enum class Given { kNothing, kMode, kAll };

// The replacement proper, at the resolved name through its directory. With
// kNothing the new file has mode 0666 less the umask.
bool replaceIn(const ResolvedPath& target, const std::string& bytes, const FileOwnership& ownership,
               Given given, std::string* error, std::string* notice) {
  const int directory = target.directory();
  const std::string& name = target.name();
  std::string tempName;
  Descriptor file(createTempIn(directory, name, given == Given::kNothing ? 0666 : 0600, &tempName));
  if (!file.valid()) return failWithErrno(error);
  bool written = file.writeAll(bytes.data(), bytes.size()) || failWithErrno(error);
  if (given == Given::kAll) {
    written = written && giveOwnership(file.get(), ownership, target.path(), error, notice);
  } else if (given == Given::kMode) {
    written = written && giveMode(file.get(), ownership, error);
  }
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
  Descriptor flushed(target.openDirectory());
  if (flushed.valid()) ::fsync(flushed.get());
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

}  // namespace

bool replaceFileWith(const std::string& path, const std::string& bytes,
                     const FileOwnership* ownership, std::string* error, std::string* notice) {
  ResolvedPath target;
  if (!target.resolve(path, LastLink::kKept, error)) return false;
  if (ownership == nullptr) return replaceIn(target, bytes, {}, Given::kNothing, error, notice);
  return replaceIn(target, bytes, *ownership, Given::kAll, error, notice);
}

bool resolveFileReplaced(const std::string& path, ResolvedPath* file, std::string* error) {
  return file->resolve(path, LastLink::kFollowedFromTrustedDirectories, error);
}

std::string fileReplacedFor(const std::string& path) {
  ResolvedPath file;
  return resolveFileReplaced(path, &file, nullptr) ? file.path() : nativePath(path);
}

// The path is resolved once, following only links under the rule; from then
// on everything happens through the descriptor of the file's directory, so
// that no other user can swap a part of the path in between.
bool replaceFileKeepingOwnership(const std::string& path, const std::string& bytes,
                                 std::string* error, std::string* notice) {
  ResolvedPath target;
  if (!resolveFileReplaced(path, &target, error)) return false;
  FileOwnership ownership;
  if (ownershipAt(target.directory(), target.name(), &ownership)) {
    return replaceIn(target, bytes, ownership, Given::kAll, error, notice);
  }
  if (errno != ENOENT) return failWithErrno(error);
  return replaceIn(target, bytes, ownership, Given::kNothing, error, notice);
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, LastLink last,
                         std::string* error) {
  ResolvedPath target;
  if (!target.resolve(path, last, error)) return false;
  FileOwnership ownership;
  if (ownershipAt(target.directory(), target.name(), &ownership)) {
    return replaceIn(target, bytes, ownership, Given::kMode, error, nullptr);
  }
  return replaceIn(target, bytes, ownership, Given::kNothing, error, nullptr);
}

}  // namespace platform
}  // namespace quorvanta
