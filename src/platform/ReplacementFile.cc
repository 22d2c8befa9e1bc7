/*
 * Fills a temporary file beside the target, then either renames it into place or removes it. The
 * constructor creates it, write appends, and commit or the destructor's discard finishes it. The
 * descriptor carries the state: once fd_ is -1, write and commit fail and discard does nothing.
 */
#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Paths.h"

namespace quorvanta {
namespace platform {

ReplacementFile::ReplacementFile(const std::string& path)
    : path_(nativePath(path)), tempPath_(path_ + ".XXXXXX"), fd_(-1) {
  std::vector<char> name(tempPath_.begin(), tempPath_.end());
  // mkostemp fills in the X's in place, so it needs a writable, terminated copy.
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ >= 0) {
    tempPath_.assign(name.data());
    struct stat status;
    // Keep the mode of the file being replaced.
    if (stat(path_.c_str(), &status) == 0) fchmod(fd_, status.st_mode & 07777);
  }
}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::write(const char* data, size_t size) {
  while (size > 0 && fd_ >= 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return fd_ >= 0;
}

bool ReplacementFile::commit() {
  if (fd_ < 0) return false;
  // Syncing before the rename keeps a crash from leaving the target's name on unwritten data.
  bool synced = fsync(fd_) == 0;
  bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || rename(tempPath_.c_str(), path_.c_str()) != 0) {
    unlink(tempPath_.c_str());
    return false;
  }
  return true;
}

void ReplacementFile::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(tempPath_.c_str());
}

}  // namespace platform
}  // namespace quorvanta
