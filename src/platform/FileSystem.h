#ifndef QUORVANTA_PLATFORM_FILESYSTEM_H_
#define QUORVANTA_PLATFORM_FILESYSTEM_H_

#include <string>

namespace quorvanta {
namespace platform {

// The name as this system opens it: every '\' is read as '/'.
std::string nativePath(const std::string& path);

// Reads the whole file into bytes; false when it cannot be opened or read
// (a directory included), bytes then unchanged.
bool readFile(const std::string& path, std::string& bytes);

// Makes a new file, mode (less the umask), named <base>.tmp.<pid>.<n> with
// a random number no one can foresee, in directory (a descriptor, or
// AT_FDCWD with name a path): never an existing file or a link. <base> is
// tempNameBase(name), so that the name fits however long name's last part
// is. The descriptor (the caller's, write only, closed on exec) with its
// name in tempName, or -1 with errno set.
int createTempIn(int directory, const std::string& name, unsigned mode, std::string* tempName);

// name with its last part cut short where a temporary file's suffix would
// not fit after it in one name.
std::string tempNameBase(const std::string& name);

// The descriptor when it is open on a regular file; otherwise it is closed,
// and -1 with errno EINVAL. Also -1 for -1.
int regularFileOnly(int fd);

// Opens a regular file for reading without following a link in its last
// part and without waiting on a FIFO: the descriptor (the caller's), or -1
// with errno set, also for anything that is not a regular file.
int openRegularFileForReading(const std::string& path);

// Opens a regular file for appending at the name as given, made with mode
// (less the umask) when missing; an existing file keeps its mode. The
// directories on the way are reached as ResolvedPath walks them; a link in
// the last part is not followed (ELOOP), and anything but a regular file is
// refused without being opened (EISDIR for a directory, EINVAL otherwise).
// The descriptor (the caller's, closed on exec), or -1 with errno set.
int openRegularFileForAppending(const std::string& path, unsigned mode);

// Makes a new, empty file of this process alone (mode 0600) at name in the
// directory (a descriptor), in place of whatever the name held: a file, a
// link or a FIFO there is replaced, never opened, so what a link points to
// stays untouched. The file is made under a temporary name (createTempIn)
// and renamed onto name at once. On any failure it is removed and name is
// as it was (a directory there: EISDIR). The descriptor (write only, the
// caller's, closed on exec), or -1 with errno set.
int createFileInPlaceOf(int directory, const std::string& name);

// True when something (of any type) exists at path.
bool pathExists(const std::string& path);

// Removes the name (a link itself, never what it leads to) in the directory
// that ResolvedPath's walk reaches; false with errno.
bool removeFile(const std::string& path);

// Moves from over to, each name in the directory its walk reaches (links
// at either name are moved or replaced, never followed); an existing file
// at to is replaced in one step. False with errno.
bool renameFile(const std::string& from, const std::string& to);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FILESYSTEM_H_
