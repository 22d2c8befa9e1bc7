#include "platform/ProcFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace quorvanta {
namespace platform {

namespace {

// No procfs file comes near this; a fixture that does is refused.
const size_t kMaxProcFileSize = 16u << 20;

// Never destroyed: worker threads may read procfs while the process exits.
std::string& rootSetting() {
  static std::string* root = new std::string("/proc");
  return *root;
}

ProcOpenedHook openedHook = nullptr;

void noteOpened(const std::string& relativePath) {
  if (openedHook != nullptr) openedHook(relativePath);
}

bool parseValueLine(const std::string& line, std::string* name, uint64_t* value) {
  std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::istringstream rest(line.substr(colon + 1));
  if (!(rest >> *value)) return false;
  *name = line.substr(0, colon);
  return true;
}

// Reads a regular file from its start to the read that returns nothing. A
// short read is no end: a file of many records (mounts, interfaces) comes
// a page or so per read.
bool readAll(int fd, std::string* content) {
  char chunk[16384];
  content->clear();
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, chunk, sizeof(chunk), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (content->size() + static_cast<size_t>(got) > kMaxProcFileSize) {
      errno = EFBIG;
      return false;
    }
    if (got == 0) return true;
    content->append(chunk, static_cast<size_t>(got));
    offset += got;
  }
}

// Opens a file for reading its data: a regular file only, so that a fixture
// that is a FIFO or a device can neither block nor run on for ever.
int openRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status;
  int error;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else {
    return fd;
  }
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

std::string procRoot() { return rootSetting(); }

void setProcRoot(const std::string& root) { rootSetting() = root.empty() ? "/proc" : root; }

void setProcOpenedHookForTesting(ProcOpenedHook hook) { openedHook = hook; }

bool readProcFile(const std::string& relativePath, std::string* content) {
  int fd = openRegular(procRoot() + "/" + relativePath);
  if (fd < 0) return false;
  noteOpened(relativePath);
  bool read = readAll(fd, content);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return read;
}

ProcFile::ProcFile(const std::string& relativePath) : relativePath_(relativePath), fd_(-1) {}

ProcFile::~ProcFile() { close(); }

void ProcFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ProcFile::read(std::string* content) {
  const std::string path = procRoot() + "/" + relativePath_;
  if (fd_ >= 0 && path != openedPath_) close();
  if (fd_ < 0) {
    fd_ = openRegular(path);
    if (fd_ < 0) return false;
    openedPath_ = path;
    noteOpened(relativePath_);
  }
  if (readAll(fd_, content)) return true;
  int saved = errno;
  close();
  errno = saved;
  return false;
}

bool readProcValues(const std::string& relativePath, std::map<std::string, uint64_t>* values) {
  std::string content;
  if (!readProcFile(relativePath, &content)) return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::string name;
    uint64_t value = 0;
    if (parseValueLine(line, &name, &value)) (*values)[name] = value;
  }
  return true;
}

}  // namespace platform
}  // namespace quorvanta
