/*
 * Makes private directories, holds a lock file across processes, and encodes names and values as
 * text. A StateLock opens its file relative to the directory the path walk reached, then keeps the
 * flock on that descriptor until it is destroyed. Names and values share the %XX form but differ
 * in the bytes they escape.
 */
#include "platform/StateStore.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/HexDigits.h"
#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

namespace {

const char kLockFile[] = "/.lock";
const char kHexDigits[] = "0123456789ABCDEF";

bool isPlainNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// '%' is escaped too, so that a literal "%41" does not decode to "A".
bool isEscapedValueByte(unsigned char c) {
  return c == '%' || c == '\0' || c == '\t' || c == '\n' || c == '\r';
}

void appendEscapedByte(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}

// The directory at path made (mode 0700) when missing, in the directory its
// walk reaches; its parent must exist. 0 or errno.
int makePrivateDirectory(const std::string& path) {
  ResolvedPath directory;
  if (!directory.resolve(path, LastLink::kFollowed, nullptr)) return errno;
  if (directory.exists()) {
    struct stat info;
    if (fstat(directory.object(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  }
  // Another process can make the directory after the check above, so EEXIST counts as success.
  if (mkdirat(directory.directory(), directory.name().c_str(), 0700) != 0 && errno != EEXIST) {
    return errno;
  }
  return 0;
}

}  // namespace

// Tries the whole path first and turns to the parent only on ENOENT. With only /a present,
// "/a/b/c" fails, the recursion makes /a/b, and the last line makes /a/b/c.
int makePrivateDirectories(const std::string& path) {
  const int error = makePrivateDirectory(path);
  if (error != ENOENT) return error;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const int parentError = makePrivateDirectories(path.substr(0, slash));
    if (parentError != 0) return parentError;
  }
  return makePrivateDirectory(path);
}

StateLock::StateLock(const std::string& directory, int operation, bool create)
    : fd_(-1), error_(0) {
  if (create) {
    error_ = makePrivateDirectories(directory);
    if (error_ != 0) return;
  }
  // Read-only, a FIFO planted at the name would block the open: never wait.
  const int flags = create ? O_RDWR | O_CREAT : O_RDONLY | O_NONBLOCK;
  ResolvedPath lockFile;
  if (!lockFile.resolve(directory + kLockFile, LastLink::kKept, nullptr)) {
    error_ = errno;
    return;
  }
  // O_CLOEXEC matters for the lock: a program started with this descriptor would keep the flock
  // held after the destructor closed it here.
  fd_ = openat(lockFile.directory(), lockFile.name().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    // A directory made by hand, where no writer has run yet: nothing to
    // wait for, the files are read as they are.
    if (error_ == ENOENT && !create) error_ = 0;
    return;
  }
  // A signal can interrupt the wait, which then starts again. Any other failure closes the file,
  // so fd_ is valid after construction only with the lock held.
  while (flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    close(fd_);
    fd_ = -1;
    return;
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) close(fd_);
}

std::string stateFileName(const std::string& name, const char* suffix) {
  std::string encoded;
  for (unsigned char c : name) {
    if (isPlainNameByte(c)) {
      encoded += static_cast<char>(c);
    } else {
      appendEscapedByte(encoded, c);
    }
  }
  encoded += suffix;
  // The limit applies after escaping: where NAME_MAX is 255, a name of 100 spaces grows to 300
  // bytes and is refused.
  if (name.empty() || encoded.size() > NAME_MAX) return "";
  return encoded;
}

std::string escapeStateValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (isEscapedValueByte(c)) {
      appendEscapedByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescapeStateValue(const std::string& text, std::string* value) {
  value->clear();
  value->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *value += text[i];
      continue;
    }
    // Both digits must be there: in "a%4" the '%' is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= text.size()) return false;
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *value += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace platform
}  // namespace quorvanta
