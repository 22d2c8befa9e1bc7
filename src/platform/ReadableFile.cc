#include "platform/ReadableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kLineBufferSize = 16384;
// Reads that go on past this many bytes are taken for a sequential scan and
// advised as such; short reads (a log's next line) skip the system call.
const int64_t kSequentialAfter = 65536;

// True for a regular file; otherwise false with *error set.
bool isRegular(mode_t mode, int* error) {
  if (S_ISREG(mode)) return true;
  *error = S_ISDIR(mode) ? EISDIR : EINVAL;
  return false;
}

// Opens the file a path leads to only when it is a regular file: a link may
// have been swapped in since its status was read, at the name or on the way,
// and opening a device or FIFO acts on it. A path without links is opened in
// one call (a user brings no device there without a link); otherwise the file
// is taken by path (which opens nothing), checked, and that same file opened
// through /proc/self/fd. A link at the name is followed only with
// `followLast` (ELOOP otherwise). -1 with errno on a failure.
int openRegularFile(const std::string& path, int flags, bool followLast) {
  const int direct = openWithoutLinks(path, flags);
  if (direct >= 0 || (errno != ELOOP && errno != ENOSYS)) return direct;
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW));
  if (found < 0) return -1;
  int fd = -1;
  struct stat info;
  if (fstat(found, &info) == 0) {
    int error = S_ISLNK(info.st_mode) ? ELOOP : 0;
    if (error != 0 || !isRegular(info.st_mode, &error)) {
      errno = error;
    } else {
      fd = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(), flags);
    }
  }
  const int error = errno;
  ::close(found);
  errno = error;
  return fd;
}

const long kOverlayMagic = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC

std::atomic<bool> birthTimesHidden{false};
std::atomic<bool> overlayEverywhere{false};
std::atomic<uint64_t> renumberedInode{0};
std::atomic<uint64_t> renumberedInodeTo{0};

int64_t nanosOf(const struct statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

// The status of a path, or of an open file (fd, with an empty path).
bool readStatus(int fd, const char* path, int flags, FileStatus* status) {
  struct statx info;
  if (statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  status->size = static_cast<int64_t>(info.stx_size);
  status->accessTime = static_cast<int64_t>(info.stx_atime.tv_sec);
  status->modifyTime = static_cast<int64_t>(info.stx_mtime.tv_sec);
  status->changeTime = static_cast<int64_t>(info.stx_ctime.tv_sec);
  status->mode = static_cast<uint32_t>(info.stx_mode);
  status->device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  status->inode = static_cast<uint64_t>(info.stx_ino);
  if (status->inode != 0 && status->inode == renumberedInode.load()) {
    status->inode = renumberedInodeTo.load();
  }
  status->owner = static_cast<uint32_t>(info.stx_uid);
  status->group = static_cast<uint32_t>(info.stx_gid);
  status->links = static_cast<uint64_t>(info.stx_nlink);
  status->modifyNanos = nanosOf(info.stx_mtime);
  const bool born = (info.stx_mask & STATX_BTIME) != 0 && !birthTimesHidden.load();
  status->birthNanos = born ? nanosOf(info.stx_btime) : -1;
  return true;
}

bool readStatus(int fd, FileStatus* status) { return readStatus(fd, "", AT_EMPTY_PATH, status); }

}  // namespace

bool fileStatus(const std::string& path, FileStatus* status) {
  return readStatus(AT_FDCWD, nativePath(path).c_str(), 0, status);
}

bool fileStatusByRule(const std::string& path, FileStatus* status, std::string* error) {
  // A path without links, or one missing before any link, needs no walk.
  const std::string native = nativePath(path);
  Descriptor direct(openWithoutLinks(native, O_PATH | O_CLOEXEC));
  if (direct.valid())
    return readStatus(direct.get(), status) || failWith(error, systemError(native));
  if (errno == ENOENT || errno == ENOTDIR) return failWith(error, systemError(native));
  ResolvedPath file;
  if (!file.resolve(path, LastLink::kFollowed, error)) return false;
  if (!file.exists()) {
    errno = ENOENT;
    return failWith(error, systemError(file.path()));
  }
  return readStatus(file.object(), status) || failWith(error, systemError(file.path()));
}

bool isOnOverlayFileSystem(const std::string& path) {
  if (overlayEverywhere.load()) return true;
  struct statfs info;
  return statfs(nativePath(path).c_str(), &info) == 0 &&
         static_cast<long>(info.f_type) == kOverlayMagic;
}

void setBirthTimesHiddenForTesting(bool hidden) { birthTimesHidden.store(hidden); }

void setOverlayFileSystemForTesting(bool overlay) { overlayEverywhere.store(overlay); }

void setInodeRenumberedForTesting(uint64_t from, uint64_t to) {
  renumberedInode.store(0);
  renumberedInodeTo.store(to);
  renumberedInode.store(from);
}

ReadableFile::ReadableFile()
    : fd_(-1),
      error_(0),
      limit_(-1),
      consumed_(0),
      advised_(false),
      followLinks_(true),
      ownersLinksOnly_(false),
      position_(0),
      end_(0) {}

ReadableFile::~ReadableFile() { close(); }

// The status is read before the open too, so that no device or FIFO is
// opened; the open does not block and is checked again on what it opened.
// A path swapped meanwhile brings another user's device or FIFO only through
// a symbolic link, at the name or on the way (the system refuses hard links
// to files one cannot read and write), and such a path is opened only once
// what it leads to is checked (openRegularFile). The descriptor stays
// non-blocking, which a regular file on a disk ignores.
bool ReadableFile::open(const std::string& path) {
  FileStatus status;
  if (!fileStatus(path, &status)) {
    const int error = errno;
    close();
    error_ = error;
    return false;
  }
  return open(path, status);
}

bool ReadableFile::open(const std::string& path, const FileStatus& status) {
  close();
  error_ = 0;
  if (!isRegular(static_cast<mode_t>(status.mode), &error_)) return false;
  if (ownersLinksOnly_) {
    ResolvedPath file;
    if (!file.resolve(path, LastLink::kFollowed, nullptr)) {
      error_ = errno;
      return false;
    }
    return open(file);
  }
  const std::string native = nativePath(path);
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  fd_ = openRegularFile(native, flags, followLinks_);
  return checkOpened();
}

bool ReadableFile::open(const ResolvedPath& file) {
  close();
  error_ = 0;
  fd_ = file.openForReading();
  return checkOpened();
}

bool ReadableFile::checkOpened() {
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  FileStatus opened;
  if (!readStatus(fd_, &opened)) {
    error_ = errno;
  } else {
    isRegular(static_cast<mode_t>(opened.mode), &error_);
  }
  if (error_ != 0) {
    close();
    return false;
  }
  statusAtOpen_ = opened;
  return true;
}

bool ReadableFile::refreshStatus() {
  FileStatus now;
  if (fd_ < 0 || !readStatus(fd_, &now)) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  statusAtOpen_ = now;
  return true;
}

void ReadableFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  statusAtOpen_ = FileStatus();
  consumed_ = 0;
  limit_ = -1;
  advised_ = false;
  position_ = end_ = 0;
}

long ReadableFile::read(char* buffer, size_t size) {
  const long count = readCounted(-1, buffer, size);
  if (count > 0 && !advised_ && consumed_ > kSequentialAfter) {
    advised_ = true;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return count;
}

// At the read position for a negative offset; counted against the limit.
long ReadableFile::readCounted(int64_t offset, char* buffer, size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  if (limit_ >= 0) {
    int64_t left = limit_ > consumed_ ? limit_ - consumed_ : 0;
    if (static_cast<uint64_t>(left) < size) size = static_cast<size_t>(left);
  }
  if (size == 0) return 0;
  while (true) {
    ssize_t count = offset < 0 ? ::read(fd_, buffer, size)
                               : ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) {
      consumed_ += count;
      return static_cast<long>(count);
    }
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

bool ReadableFile::fill() {
  if (!buffer_) buffer_.reset(new char[kLineBufferSize]);
  long count = read(buffer_.get(), kLineBufferSize);
  position_ = 0;
  end_ = count > 0 ? static_cast<size_t>(count) : 0;
  return count > 0;
}

bool ReadableFile::readLine(std::string* line) {
  line->clear();
  bool readAny = false;
  while (true) {
    if (position_ == end_ && !fill()) return readAny && error_ == 0;
    readAny = true;
    const char* start = buffer_.get() + position_;
    const char* newline = static_cast<const char*>(memchr(start, '\n', end_ - position_));
    if (newline == nullptr) {
      line->append(start, end_ - position_);
      position_ = end_;
      continue;
    }
    line->append(start, newline - start);
    position_ += (newline - start) + 1;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
}

int64_t ReadableFile::seekToEnd() {
  position_ = end_ = 0;
  off_t end = fd_ >= 0 ? lseek(fd_, 0, SEEK_END) : -1;
  if (end < 0) error_ = fd_ < 0 ? EBADF : errno;
  return static_cast<int64_t>(end);
}

long ReadableFile::readAt(int64_t offset, char* buffer, size_t size) {
  if (offset < 0) {
    error_ = EINVAL;
    return -1;
  }
  return readCounted(offset, buffer, size);
}

int64_t ReadableFile::nextData(int64_t offset) {
  if (fd_ < 0) return offset;
  off_t found = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (found >= 0) return std::max<int64_t>(offset, static_cast<int64_t>(found));
  return errno == ENXIO ? -1 : offset;
}

bool ReadableFile::readLinePiece(std::string* piece, size_t maxLength) {
  piece->clear();
  while (piece->size() < maxLength) {
    if (position_ == end_ && !fill()) break;
    const char* start = buffer_.get() + position_;
    size_t available = std::min(end_ - position_, maxLength - piece->size());
    const char* newline = static_cast<const char*>(memchr(start, '\n', available));
    size_t taken = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : available;
    piece->append(start, taken);
    position_ += taken;
    if (newline != nullptr) break;
  }
  return !piece->empty();
}

bool findFilesByIdentity(const std::string& directory, const std::vector<FileIdentity>& wanted,
                         std::vector<std::string>* paths) {
  paths->assign(wanted.size(), std::string());
  const std::string native = nativePath(directory.empty() ? std::string(".") : directory);
  DIR* listing = opendir(native.c_str());
  if (listing == nullptr) return false;
  while (const struct dirent* entry = readdir(listing)) {
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (!(*paths)[k].empty() || static_cast<uint64_t>(entry->d_ino) != wanted[k].inode) continue;
      struct stat info;
      if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_dev) == wanted[k].device &&
          static_cast<uint64_t>(info.st_ino) == wanted[k].inode) {
        (*paths)[k] = native + "/" + entry->d_name;
      }
    }
  }
  closedir(listing);
  return true;
}

namespace {

// Reads the whole of an opened file of at most limit bytes.
int readWhole(ReadableFile* file, size_t limit, std::string* bytes, FileStatus* status) {
  if (status != nullptr) *status = file->statusAtOpen();
  if (static_cast<uint64_t>(file->sizeAtOpen()) > limit) return EFBIG;
  // One byte past the limit tells a file that grew beyond it.
  file->limitReads(static_cast<int64_t>(limit) + 1);
  std::string content;
  char block[65536];
  long count;
  while ((count = file->read(block, sizeof(block))) > 0) {
    if (content.size() + static_cast<size_t>(count) > limit) return EFBIG;
    content.append(block, static_cast<size_t>(count));
  }
  if (count < 0) return file->error();
  bytes->swap(content);
  return 0;
}

}  // namespace

int readRegularFile(const std::string& path, size_t limit, std::string* bytes, FileStatus* status,
                    bool followLinks) {
  ReadableFile file;
  if (!followLinks) file.refuseLinks();
  if (!file.open(path)) return file.error();
  return readWhole(&file, limit, bytes, status);
}

int readRegularFile(const ResolvedPath& path, size_t limit, std::string* bytes,
                    FileStatus* status) {
  ReadableFile file;
  if (!file.open(path)) return file.error();
  return readWhole(&file, limit, bytes, status);
}

}  // namespace platform
}  // namespace quorvanta
