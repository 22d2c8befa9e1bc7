/*
 * Wraps the system calls on one owned descriptor. Reads and writes interrupted by a signal are
 * repeated, so callers never see EINTR from them; other failures leave errno for the caller.
 */
#include "platform/Descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvanta {
namespace platform {

void Descriptor::reset(int fd) {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Descriptor::writeAll(const char* bytes, size_t size, size_t* written) const {
  size_t done = 0;
  if (written != nullptr) *written = 0;
  while (done < size) {
    ssize_t count = ::write(fd_, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // A write of nothing sets no errno. EIO gives the caller a reason, and returning keeps the
      // loop from spinning.
      if (count == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(count);
    // Updated after each write, so the count is also right when a later one fails.
    if (written != nullptr) *written = done;
  }
  return true;
}

long Descriptor::readAt(char* buffer, size_t size, uint64_t offset) const {
  ssize_t count;
  do {
    count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

int64_t Descriptor::size() const {
  struct stat status;
  return ::fstat(fd_, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

bool Descriptor::identify(FileIdentity* identity) const {
  struct stat status;
  if (::fstat(fd_, &status) != 0) return false;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
