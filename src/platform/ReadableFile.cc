#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kLineBufferSize = 16384;

// True for a regular file; otherwise false with *error set.
bool isRegular(const struct stat& info, int* error) {
  if (S_ISREG(info.st_mode)) return true;
  *error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  return false;
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus* status) {
  struct stat info;
  if (stat(nativePath(path).c_str(), &info) != 0) return false;
  status->size = static_cast<int64_t>(info.st_size);
  status->accessTime = static_cast<int64_t>(info.st_atime);
  status->modifyTime = static_cast<int64_t>(info.st_mtime);
  status->changeTime = static_cast<int64_t>(info.st_ctime);
  status->mode = static_cast<uint32_t>(info.st_mode);
  return true;
}

ReadableFile::ReadableFile()
    : fd_(-1), error_(0), sizeAtOpen_(0), limit_(-1), consumed_(0), position_(0), end_(0) {}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) close(fd_);
}

// The status is read before the open too, so that no device or FIFO is
// opened; the open does not block and is checked again on what it opened.
bool ReadableFile::open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  error_ = 0;
  sizeAtOpen_ = consumed_ = 0;
  limit_ = -1;
  position_ = end_ = 0;
  const std::string native = nativePath(path);
  struct stat info;
  if (stat(native.c_str(), &info) != 0) {
    error_ = errno;
    return false;
  }
  if (!isRegular(info, &error_)) return false;
  fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  if (fstat(fd_, &info) != 0) {
    error_ = errno;
  } else {
    isRegular(info, &error_);
  }
  if (error_ != 0 || fcntl(fd_, F_SETFL, 0) != 0) {
    if (error_ == 0) error_ = errno;
    close(fd_);
    fd_ = -1;
    return false;
  }
  sizeAtOpen_ = static_cast<int64_t>(info.st_size);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

long ReadableFile::read(char* buffer, size_t size) {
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
    ssize_t count = ::read(fd_, buffer, size);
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

}  // namespace platform
}  // namespace quorvanta
