#ifndef QUORVANTA_PLATFORM_TRUSTEDDIRECTORY_H_
#define QUORVANTA_PLATFORM_TRUSTEDDIRECTORY_H_

#include <string>

#include "platform/Descriptor.h"

namespace quorvanta {
namespace platform {

// Whether only this process's user or root can change the directory (a
// descriptor, O_PATH will do; path names it in *error): it is theirs and not
// writable by group or others. A directory above the last one of a path may
// instead be root's with the sticky bit (such as /tmp), where others cannot
// move its entries. False, with the reason, otherwise.
bool isTrustedDirectory(int directory, const std::string& path, bool above, std::string* error);

// An open directory where this process may write and run files without
// another local user being able to change them: the directory and every one
// above it can be changed only by this process's user or root. Everything
// below it is reached through its descriptor, never by following a link.
// Move-only; one thread at a time.
class TrustedDirectory {
 public:
  // Opens the directory at an absolute path. Its links are resolved first;
  // the resolved path is then walked from "/" without following links, and
  // every directory on it must be owned by this process's user or root and
  // not writable by group or others, except that one above the last may be
  // owned by root with the sticky bit instead (such as /tmp). With
  // createMissing, directories missing at the end of the path are made
  // (0755). False, with the reason, when the directory cannot be trusted.
  bool open(const std::string& path, bool createMissing, std::string* error);

  // Removes whatever stands at name in this directory (a link or file is
  // removed, never followed; a directory with everything in it) and makes a
  // private directory (0700) there, opened as made.
  bool makeFreshPrivate(const std::string& name, TrustedDirectory* made,
                        std::string* error) const;
  // Opens the directory at name, which must be this process's user's and
  // closed to group and others.
  bool openPrivate(const std::string& name, TrustedDirectory* opened, std::string* error) const;

  // Files at name, opened without following a link; anything but a regular
  // file (a FIFO, device, socket or directory) is refused. -1 with errno set
  // on failure; the caller owns the descriptor.
  int createFile(const std::string& name) const;  // removes any file there, makes a new one (0600)
  int appendToFile(const std::string& name) const;  // made (0600) when missing
  int openForReading(const std::string& name) const;

  // The identity of the regular file at name (a link is not followed).
  bool identify(const std::string& name, FileIdentity* identity) const;

  // Makes this directory the process's current directory.
  bool enter() const;

  int descriptor() const { return handle_.get(); }
  // The resolved path, without a trailing separator ("/" for the root).
  const std::string& path() const { return path_; }
  // The path of name in this directory.
  std::string pathOf(const std::string& name) const;

 private:
  bool adopt(Descriptor handle, const std::string& path, std::string* error);

  Descriptor handle_;
  std::string path_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_TRUSTEDDIRECTORY_H_
