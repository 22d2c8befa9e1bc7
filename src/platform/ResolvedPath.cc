#include "platform/ResolvedPath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "platform/TrustedDirectory.h"
#include "platform/WorkingDirectory.h"

namespace quorvanta {
namespace platform {

namespace {

// As the system resolves paths.
const int kMaxLinks = 40;
// Opens a part as it stands: a link, FIFO or device is not followed or opened.
const int kPartFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::string joined(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The directory above a path as walked ("." and "/" have their own).
std::string parentOf(const std::string& path) {
  if (path == "/") return path;
  if (path == "." || path == ".." ||
      (path.size() > 2 && path.compare(path.size() - 3, 3, "/..") == 0)) {
    return path == "." ? ".." : path + "/..";
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directories of a path without "..", as the walk names them: "/" and
// the parts, or the parts from ".".
std::string directoryText(const std::vector<std::string>& parts, bool absolute) {
  std::string text = absolute ? "/" : ".";
  for (size_t i = 0; i + 1 < parts.size(); ++i) text = joined(text, parts[i]);
  return text;
}

const char* kindOf(mode_t mode) { return S_ISDIR(mode) ? "a directory" : "a file"; }

}  // namespace

// One walk: a stack of the directories entered (O_PATH descriptors and their
// paths as walked), the start at its bottom, and what the last part named.
class PathWalk {
 public:
  PathWalk(const std::string& given, LastLink last, std::string* error)
      : given_(given), last_(last), error_(error) {}

  // Starts at the directory of a path without ".." in one call when no
  // link is on the way to it; false, with nothing started, otherwise.
  bool startWithoutLinks(const std::vector<std::string>& parts, bool absolute) {
    for (const std::string& part : parts) {
      if (part == "..") return false;
    }
    const std::string text = directoryText(parts, absolute);
    Descriptor opened(openWithoutLinks(text, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) return false;
    enter(std::move(opened), text);
    return true;
  }

  // Starts at "/", at "." (the current directory) or at a directory's ".".
  bool start(int directory, const std::string& path) {
    const char* name = path == "/" ? "/" : ".";
    Descriptor opened(::openat(directory, name, kPartFlags | O_DIRECTORY));
    if (!opened.valid()) return failWith(error_, systemError(path));
    enter(std::move(opened), path);
    return true;
  }

  // Walks text from the top of the stack. With named, its last part is what
  // the walk names (recorded, not entered); otherwise every part is a
  // directory to enter.
  bool walk(const std::string& text, bool named) {
    if (!text.empty() && text[0] == '/') {
      stack_.clear();
      if (!start(AT_FDCWD, "/")) return false;
    }
    const std::vector<std::string> parts = pathParts(text);
    if (parts.empty() && named) return namesNoFile();
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool naming = named && i + 1 == parts.size();
      if (parts[i] == "..") {
        if (naming) return namesNoFile();
        if (!up()) return false;
        continue;
      }
      if (!step(parts[i], naming)) return false;
    }
    return true;
  }

  Descriptor object;
  std::string name;
  bool throughLink = false;

  int top() const { return stack_.back().fd.get(); }
  Descriptor takeTop() { return std::move(stack_.back().fd); }
  const std::string& topPath() const { return stack_.back().path; }

 private:
  struct Entered {
    Descriptor fd;
    std::string path;
  };

  // One part below the top: entered, named, or a link followed.
  bool step(const std::string& part, bool naming) {
    const std::string path = joined(topPath(), part);
    Descriptor found(::openat(top(), part.c_str(), kPartFlags));
    if (!found.valid()) {
      if (errno != ENOENT || !naming) return failWith(error_, systemError(path));
      name = part;  // not made yet
      object.reset();
      return true;
    }
    struct stat status;
    if (::fstat(found.get(), &status) != 0) return failWith(error_, systemError(path));
    if (S_ISLNK(status.st_mode) && !(naming && last_ == LastLink::kKept)) {
      if (naming && depth_ == 0) throughLink = true;
      return follow(found.get(), path, status.st_uid, naming);
    }
    if (naming) {
      name = part;
      object = std::move(found);
      return true;
    }
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return failWith(error_, systemError(path));
    }
    enter(std::move(found), path);
    return true;
  }

  // Follows the link at path (its O_PATH descriptor and owner) under the
  // rule: root's or this user's, or its owner's own target.
  bool follow(int link, const std::string& path, uid_t owner, bool naming) {
    if (++links_ > kMaxLinks) {
      errno = ELOOP;
      return failWith(error_, given_ + " leads through too many links");
    }
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", text, sizeof text);
    if (length < 0) return failWith(error_, systemError(path));
    if (length == 0 || static_cast<size_t>(length) >= sizeof text) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return failWith(error_, systemError(path + " (its link text)"));
    }
    ++depth_;
    const bool walked = walk(std::string(text, static_cast<size_t>(length)), naming);
    --depth_;
    if (!walked || owner == 0 || owner == ::geteuid()) return walked;
    struct stat target;
    const int reached = naming ? object.get() : top();
    if (reached < 0) {
      errno = EACCES;
      return failWith(error_, path + " is a link of the user " + std::to_string(owner) +
                                  " to nothing there yet");
    }
    if (::fstat(reached, &target) != 0) return failWith(error_, systemError(path));
    if (target.st_uid == owner) return true;
    errno = EACCES;
    return failWith(error_, path + " is a link of the user " + std::to_string(owner) + " to " +
                                kindOf(target.st_mode) + " of the user " +
                                std::to_string(target.st_uid));
  }

  // "..": back to the directory the walk came from; below the start, to its
  // parent ("/" stays "/").
  bool up() {
    if (stack_.size() > 1) {
      stack_.pop_back();
      return true;
    }
    const std::string path = parentOf(topPath());
    Descriptor parent(::openat(top(), "..", kPartFlags | O_DIRECTORY));
    if (!parent.valid()) return failWith(error_, systemError(path));
    stack_.clear();
    enter(std::move(parent), path);
    return true;
  }

  void enter(Descriptor directory, const std::string& path) {
    if (last_ == LastLink::kFollowedFromTrustedDirectories && untrusted_.empty()) {
      isTrustedDirectory(directory.get(), path, true, &untrusted_);
    }
    stack_.push_back(Entered{std::move(directory), path});
  }

  bool namesNoFile() {
    errno = EISDIR;
    return failWith(error_, given_ + " names no file");
  }

 public:
  // The trusted-directory rule for a name that is itself a link.
  bool trusted() {
    if (last_ != LastLink::kFollowedFromTrustedDirectories || !throughLink) return true;
    if (!untrusted_.empty()) {
      errno = EACCES;
      return failWith(error_, untrusted_);
    }
    if (isTrustedDirectory(top(), topPath(), false, error_)) return true;
    errno = EACCES;
    return false;
  }

 private:
  const std::string given_;
  const LastLink last_;
  std::string* error_;
  std::vector<Entered> stack_;
  std::string untrusted_;  // why the first untrusted directory entered is not
  int links_ = 0;
  int depth_ = 0;  // links being followed
};

int openWithoutLinks(const std::string& path, int flags) {
#ifdef SYS_openat2
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
#else
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

std::vector<std::string> pathParts(const std::string& path) {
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

bool ResolvedPath::resolve(const std::string& path, LastLink last, std::string* error) {
  std::string native = nativePath(path);
  // The trusted-directory rule covers every directory from "/".
  if (last == LastLink::kFollowedFromTrustedDirectories) native = absolutePath(native);
  const bool absolute = !native.empty() && native[0] == '/';
  const std::vector<std::string> parts = pathParts(native);
  // A save's walk enters every directory itself, to check them.
  if (last != LastLink::kFollowedFromTrustedDirectories && !parts.empty()) {
    PathWalk quick(native, last, error);
    if (quick.startWithoutLinks(parts, absolute)) return take(&quick, parts.back());
  }
  PathWalk walk(native, last, error);
  if (!absolute && !walk.start(AT_FDCWD, ".")) return false;
  return take(&walk, native);
}

bool ResolvedPath::resolveIn(const ResolvedPath& base, const std::string& name, LastLink last,
                             std::string* error) {
  PathWalk walk(joined(base.directoryPath_, name), last, error);
  if (!walk.start(base.directory(), base.directoryPath_)) return false;
  return take(&walk, nativePath(name));
}

// Walks text and keeps what the walk reached; nothing is kept on a failure.
bool ResolvedPath::take(PathWalk* started, const std::string& text) {
  PathWalk& walk = *started;
  *this = ResolvedPath();
  if (!walk.walk(text, true) || !walk.trusted()) return false;
  directory_ = walk.takeTop();
  directoryPath_ = walk.topPath();
  name_ = walk.name;
  object_ = std::move(walk.object);
  throughLink_ = walk.throughLink;
  return true;
}

int ResolvedPath::openDirectory() const {
  return ::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string ResolvedPath::pathOf(const std::string& name) const {
  return joined(directoryPath_, name);
}

int ResolvedPath::openForReading() const {
  struct stat status;
  if (!object_.valid()) {
    errno = ENOENT;
    return -1;
  }
  if (::fstat(object_.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISLNK(status.st_mode) ? ELOOP : (S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  // The file the walk holds, opened anew for reading.
  const std::string self = "/proc/self/fd/" + std::to_string(object_.get());
  return regularFileOnly(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace platform
}  // namespace quorvanta
