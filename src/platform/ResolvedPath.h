#ifndef QUORVANTA_PLATFORM_RESOLVEDPATH_H_
#define QUORVANTA_PLATFORM_RESOLVEDPATH_H_

#include <string>
#include <vector>

#include "platform/Descriptor.h"

namespace quorvanta {
namespace platform {

class PathWalk;

// What a link at the last part of a path stands for.
enum class LastLink {
  kKept,      // the link itself is the file named (replaced or removed, never followed)
  kFollowed,  // what the link leads to is the file named
  // Followed, and then every directory walked through, and the one reached,
  // must be trusted (TrustedDirectory's rule, /tmp-like sticky directories
  // of root's allowed above the last one).
  kFollowedFromTrustedDirectories,
};

// A path resolved once: the directory that holds its last part, open, and
// that part's name, so that whatever is then made, replaced or removed there
// goes through the descriptor (openat, renameat, unlinkat) and no later
// change of a directory or link on the way can lead it elsewhere.
//
// The path is walked part by part from "/" (or the current directory, or a
// resolved directory), never letting the system follow a link. Every link
// met is followed by this walk, at most 40 of them, under one rule: when
// root or this process's user owns the link, or when the link's owner also
// owns what it leads to (the directory or file finally reached). Any other
// link fails the walk, with errno EACCES and a text naming it, so that a
// user who can change a directory on the way can lead root only into places
// of their own. Move-only; '\' reads as '/'.
class ResolvedPath {
 public:
  ResolvedPath() = default;
  ResolvedPath(ResolvedPath&&) = default;
  ResolvedPath& operator=(ResolvedPath&&) = default;

  // Walks path. False, with errno set and *error (when given) saying why,
  // when a directory on the way is missing or not a directory, a link is
  // refused, or the path names no plain last part (empty, "/", ending in
  // ".."). A missing last part is no failure: exists() then tells false.
  bool resolve(const std::string& path, LastLink last, std::string* error);
  // The same for name walked from the directory of a resolved path.
  bool resolveIn(const ResolvedPath& base, const std::string& name, LastLink last,
                 std::string* error);

  // The directory, an O_PATH descriptor (closed on exec) for the *at calls.
  int directory() const { return directory_.get(); }
  // The same directory opened for reading (to list or flush it): the
  // caller's descriptor, or -1 with errno.
  int openDirectory() const;
  // Its path as walked (links resolved), without a trailing separator.
  const std::string& directoryPath() const { return directoryPath_; }
  // The last part: a plain name in directory().
  const std::string& name() const { return name_; }
  // directoryPath() and name() joined; and another name in the directory.
  std::string path() const { return pathOf(name_); }
  std::string pathOf(const std::string& name) const;
  // Whether something stands at the name (for kKept, a link itself counts).
  bool exists() const { return object_.valid(); }
  // The path's last part was a link that was followed.
  bool throughLink() const { return throughLink_; }

  // Opens what stands at the name for reading, when it is a regular file:
  // the very file the walk reached, so a name swapped since then does not
  // matter; a FIFO or device is never opened. -1 with errno (ENOENT when
  // nothing is there, ELOOP for a link kept, EISDIR for a directory, EINVAL
  // for anything else). Non-blocking, closed on exec.
  int openForReading() const;
  // The object at the name as an O_PATH descriptor (-1 when missing).
  int object() const { return object_.get(); }

 private:
  // Walks text on a started walk and keeps what it reached.
  bool take(PathWalk* walk, const std::string& text);

  Descriptor directory_;
  std::string directoryPath_;
  std::string name_;
  Descriptor object_;
  bool throughLink_ = false;
};

// Opens path (flags as for open) in one call when no link is anywhere on
// it, the last part included: most paths, which the walk then need not
// take part by part. -1 with errno otherwise (ELOOP for a link; ENOSYS, or
// another, where the system cannot tell).
int openWithoutLinks(const std::string& path, int flags);

// The non-empty parts of a path, "." dropped.
std::vector<std::string> pathParts(const std::string& path);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_RESOLVEDPATH_H_
