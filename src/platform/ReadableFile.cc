#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kLineBufferSize = 16384;

void fillStatus(const struct stat& info, FileStatus* status) {
  status->size = static_cast<int64_t>(info.st_size);
  status->accessTime = static_cast<int64_t>(info.st_atime);
  status->modifyTime = static_cast<int64_t>(info.st_mtime);
  status->changeTime = static_cast<int64_t>(info.st_ctime);
  status->mode = static_cast<uint32_t>(info.st_mode);
  status->device = static_cast<uint64_t>(info.st_dev);
  status->inode = static_cast<uint64_t>(info.st_ino);
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus* status) {
  struct stat info;
  if (stat(nativePath(path).c_str(), &info) != 0) return false;
  fillStatus(info, status);
  return true;
}

ReadableFile::ReadableFile() : fd_(-1), error_(0), position_(0), end_(0) {}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) close(fd_);
}

bool ReadableFile::open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  error_ = 0;
  position_ = end_ = 0;
  fd_ = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    error_ = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error_ = EISDIR;
  }
  if (error_ != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

long ReadableFile::read(char* buffer, size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  while (true) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

bool ReadableFile::fill() {
  if (buffer_.empty()) buffer_.resize(kLineBufferSize);
  long count = read(buffer_.data(), buffer_.size());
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
    const char* start = buffer_.data() + position_;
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

bool ReadableFile::status(FileStatus* status) {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  fillStatus(info, status);
  return true;
}

bool ReadableFile::seek(int64_t offset) {
  position_ = end_ = 0;
  if (fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error_ = fd_ < 0 ? EBADF : errno;
  return false;
}

int64_t ReadableFile::seekToEnd() {
  position_ = end_ = 0;
  off_t end = fd_ >= 0 ? lseek(fd_, 0, SEEK_END) : -1;
  if (end < 0) error_ = fd_ < 0 ? EBADF : errno;
  return static_cast<int64_t>(end);
}

bool ReadableFile::readLinePiece(std::string* piece, size_t maxLength) {
  piece->clear();
  while (piece->size() < maxLength) {
    if (position_ == end_ && !fill()) break;
    const char* start = buffer_.data() + position_;
    size_t available = std::min(end_ - position_, maxLength - piece->size());
    const char* newline = static_cast<const char*>(memchr(start, '\n', available));
    size_t taken = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : available;
    piece->append(start, taken);
    position_ += taken;
    if (newline != nullptr) break;
  }
  return !piece->empty();
}

int readRegularFile(const std::string& path, size_t limit, std::string* bytes) {
  int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    error = EFBIG;
  }
  std::string content;
  while (error == 0) {
    char block[65536];
    ssize_t count = ::read(fd, block, sizeof(block));
    if (count == 0) break;
    if (count < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (content.size() + static_cast<size_t>(count) > limit) error = EFBIG;
    else content.append(block, static_cast<size_t>(count));
  }
  close(fd);
  if (error == 0) bytes->swap(content);
  return error;
}

}  // namespace platform
}  // namespace quorvanta
