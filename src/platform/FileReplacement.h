#ifndef QUORVANTA_PLATFORM_FILEREPLACEMENT_H_
#define QUORVANTA_PLATFORM_FILEREPLACEMENT_H_

#include <cstdint>
#include <string>

namespace quorvanta {
namespace platform {

// Replacing a file's contents the way a save must: the bytes go to a new
// file in the same directory (<name>.tmp.<pid>.<n>, as writeFileAtomically
// names it), which is flushed, given its owner, group and permission bits,
// and renamed over the old one in one step. Readers see the old file or the
// new one, never a half-written one; on any failure nothing is replaced and
// the new file is removed. ACLs, extended attributes and further hard links
// of the old file are not carried over. Any thread may call these.

// The owner, group and permission bits a new file is given.
struct FileOwnership {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0;  // permission bits; set-user-ID and set-group-ID are dropped
};

// Replaces the file at path itself: a link there is replaced, never
// followed. The new file gets the ownership given (owner and group first,
// then the mode), or, without one, mode 0666 less the umask. When this
// process is not root and cannot give the owner or group, *notice says so
// and the file stays this process's; as root that is a failure. False, with
// *error holding the reason (the system's error text), when nothing was
// replaced.
bool replaceFileWith(const std::string& path, const std::string& bytes,
                     const FileOwnership* ownership, std::string* error, std::string* notice);

// Replaces the contents of the file that path names, keeping that file's
// owner, group and permission bits (as replaceFileWith gives them). When
// path is a symbolic link it is resolved once (TrustedDirectory::openHolderOf:
// every directory on the way and the target's must be trusted, and every
// link followed must be this process's user's or root's, so that no other
// user can lead the save elsewhere), and the target is replaced in its
// directory, reached through a descriptor; the link stays. Anything but a
// regular file (or nothing) at the target is refused. A path that is no
// link is replaced in its own directory; a missing file is made as
// replaceFileWith makes one.
bool replaceFileKeepingOwnership(const std::string& path, const std::string& bytes,
                                 std::string* error, std::string* notice);

// The file that replaceFileKeepingOwnership would replace: where the link
// at path safely leads, or path itself when it is no link. False, with
// *error saying why, when path is a link that cannot be followed safely.
bool resolveFileReplacedFor(const std::string& path, std::string* file, std::string* error);

// The same, path itself when the link cannot be followed safely.
std::string fileReplacedFor(const std::string& path);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FILEREPLACEMENT_H_
