#ifndef QUORVANTA_PLATFORM_FILEREPLACEMENT_H_
#define QUORVANTA_PLATFORM_FILEREPLACEMENT_H_

#include <cstdint>
#include <string>

#include "platform/ResolvedPath.h"

namespace quorvanta {
namespace platform {

// Replacing a file's contents the way a save must: the bytes go to a new
// file in the same directory (<name>.tmp.<pid>.<n>, as createTempIn names
// it), which is flushed, given its owner, group and permission bits,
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
// followed; the directories on the way are reached as ResolvedPath walks
// them (LastLink::kKept). The new file gets the ownership given (owner and
// group first, then the mode), or, without one, mode 0666 less the umask.
// When this process is not root and cannot give the owner or group,
// *notice says so and the file stays this process's; as root that is a
// failure. False, with *error holding the reason (the walk's, or the
// system's error text), when nothing was replaced.
bool replaceFileWith(const std::string& path, const std::string& bytes,
                     const FileOwnership* ownership, std::string* error, std::string* notice);

// The file that a save of path replaces, resolved once
// (LastLink::kFollowedFromTrustedDirectories): every link on the way is
// followed under ResolvedPath's rule, and when path is itself a link, every
// directory walked through and the target's own must be trusted, so that no
// other user can lead the save elsewhere. False, with *error saying why.
bool resolveFileReplaced(const std::string& path, ResolvedPath* file, std::string* error);

// Replaces the contents of the file that path names (resolveFileReplaced),
// keeping that file's owner, group and permission bits (as replaceFileWith
// gives them), in its directory through the descriptor; a link at path
// stays. Anything but a regular file (or nothing) at the target is refused;
// a missing file is made as replaceFileWith makes one.
bool replaceFileKeepingOwnership(const std::string& path, const std::string& bytes,
                                 std::string* error, std::string* notice);

// Replaces the file that path names with exactly these bytes, or leaves it
// as it was: the path is resolved once (ResolvedPath, with last saying what
// a link at path stands for), and the new file is written in the directory
// reached, through its descriptor. An existing regular file's permission
// bits are kept (not its owner or group); a new file gets 0666 less the
// umask. False, with nothing changed, errno that of the failed step and
// *error (when given) saying why, when any step fails.
bool writeFileAtomically(const std::string& path, const std::string& bytes, LastLink last,
                         std::string* error = nullptr);

// The path of the file resolveFileReplaced reaches; path itself when it
// cannot be reached.
std::string fileReplacedFor(const std::string& path);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FILEREPLACEMENT_H_
