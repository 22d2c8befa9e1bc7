#ifndef QUORVANTA_PLATFORM_READABLEFILE_H_
#define QUORVANTA_PLATFORM_READABLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Descriptor.h"

namespace quorvanta {
namespace platform {

class ResolvedPath;

// The 64-bit status of a file; times in seconds since 1970-01-01 UTC.
struct FileStatus {
  int64_t size = 0;
  int64_t accessTime = 0;
  int64_t modifyTime = 0;
  int64_t changeTime = 0;
  uint32_t mode = 0;  // type bits 0xF000 (regular file 0x8000), then permissions
  uint64_t device = 0;  // device and inode tell one file from another of the same name
  uint64_t inode = 0;
  uint32_t owner = 0;  // user and group ids
  uint32_t group = 0;
  uint64_t links = 0;  // names the file has; 0 once removed while open
  // Nanoseconds since 1970-01-01 UTC: the modification time, and the birth
  // time, -1 where the file system tells none.
  int64_t modifyNanos = 0;
  int64_t birthNanos = -1;

  FileIdentity identity() const {
    FileIdentity id;
    id.device = device;
    id.inode = inode;
    return id;
  }
};

// False when the status cannot be read (errno tells why); '\' reads as '/'.
bool fileStatus(const std::string& path, FileStatus* status);
// The same with the path's links followed only under ResolvedPath's rule
// (LastLink::kFollowed): false, with errno (EACCES for a link refused) and
// *error (when given) saying why.
bool fileStatusByRule(const std::string& path, FileStatus* status, std::string* error);

// True when the file at path lies on an overlay file system, where copying
// a file up from a lower layer on its first write gives it a new birth time
// but keeps its inode number. False when it cannot be told.
bool isOnOverlayFileSystem(const std::string& path);

// Test seams: every status then tells no birth time, as on a file system
// without one; every path lies on an overlay file system. Off again with
// false. And: a status of inode number `from` tells `to` instead, as when the
// file system gives a removed file's number to a new one (0, 0: off).
void setBirthTimesHiddenForTesting(bool hidden);
void setOverlayFileSystemForTesting(bool overlay);
void setInodeRenumberedForTesting(uint64_t from, uint64_t to);

// A regular file opened for reading, shared with writers; '\' in the name
// reads as '/'. Anything else (directory, FIFO, device, socket) does not
// open. Neither opening nor reading blocks: a read that would wait (the
// kernel's message buffer is a regular file that waits for its next message)
// fails with EAGAIN.
class ReadableFile {
 public:
  ReadableFile();
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // A name that is a symbolic link is then refused (ELOOP) by the opens
  // below, instead of being followed to a regular file.
  void refuseLinks() { followLinks_ = false; }
  // Every link on the way to the name, and at it, is then followed only
  // under ResolvedPath's rule (root's or this user's, or its owner's own
  // target), so that a user who can write in a directory on the way cannot
  // lead a reader running as root to a file of another's; otherwise the
  // opens fail with EACCES. The path is walked once, and the file the walk
  // reached is the one opened.
  void followOnlyOwnersLinks() { ownersLinksOnly_ = true; }

  // False when it cannot be opened or is not a regular file (error() is
  // EISDIR for a directory, EINVAL for any other kind).
  bool open(const std::string& path);
  // The same for a file whose status the caller has just read with
  // fileStatus, which is then not read again.
  bool open(const std::string& path, const FileStatus& status);
  // The regular file a walk reached (ResolvedPath::openForReading).
  bool open(const ResolvedPath& file);

  // The file's status, and its size, when it was opened (or refreshed).
  const FileStatus& statusAtOpen() const { return statusAtOpen_; }
  int64_t sizeAtOpen() const { return statusAtOpen_.size; }
  // Reads the status of the open file again, for a file kept open while it
  // grows; false on a failure (the status then stays as it was).
  bool refreshStatus();
  // The same with a status just read of this very file by other means (at
  // its name: the same device and inode while it is open); always true.
  bool takeStatus(const FileStatus& status) {
    statusAtOpen_ = status;
    return true;
  }

  // Reads end once this many bytes have been read since the open, so a file
  // that grows while it is read ends there. Unlimited until set.
  void limitReads(int64_t bytes) { limit_ = bytes; }
  // The bytes read since the open.
  int64_t bytesRead() const { return consumed_; }

  // Bytes: up to size bytes; 0 at the end (or the limit), -1 on a failure.
  long read(char* buffer, size_t size);

  // Text: the next line without its "\n" or "\r\n"; false at the end or on
  // a failure. Not to be mixed with read().
  bool readLine(std::string* line);

  // Moves to the end; the new offset, or -1 on a failure.
  int64_t seekToEnd();

  // Bytes at an offset, leaving the read position alone: up to size bytes,
  // 0 at the end (or the limit), -1 on a failure. Counted like read().
  long readAt(int64_t offset, char* buffer, size_t size);
  // The first offset at or after this one that may hold data (holes read as
  // zeros and are skipped); -1 when only a hole follows up to the end. The
  // offset itself where the file system cannot tell.
  int64_t nextData(int64_t offset);

  // Raw text: the next bytes up to and including the next "\n", at most
  // maxLength of them (a longer line comes in pieces); false, with *piece
  // empty, at the end or on a failure. Not to be mixed with readLine().
  bool readLinePiece(std::string* piece, size_t maxLength);

  // The errno of the last failure, 0 when there was none.
  int error() const { return error_; }

 private:
  // Closes the file and forgets its state; error() stays.
  void close();
  // Takes fd_ just opened (-1 with errno on a failure): a regular file only.
  bool checkOpened();
  bool fill();
  long readCounted(int64_t offset, char* buffer, size_t size);

  int fd_;
  int error_;
  FileStatus statusAtOpen_;
  int64_t limit_;
  int64_t consumed_;
  bool advised_;  // the kernel was told of a sequential read
  bool followLinks_;
  bool ownersLinksOnly_;
  std::unique_ptr<char[]> buffer_;
  size_t position_;
  size_t end_;
};

// Lists a directory once for regular files of these identities (files
// renamed there): (*paths)[k] becomes the path of wanted[k], or stays empty
// when none is there. False when the directory cannot be listed.
bool findFilesByIdentity(const std::string& directory, const std::vector<FileIdentity>& wanted,
                         std::vector<std::string>* paths);

// Reads a whole regular file of at most limit bytes into *bytes, without
// blocking. Returns 0, or errno: EISDIR or EINVAL for anything but a regular
// file, EFBIG when it holds more than limit bytes (also when it grows past
// them while it is read). *status, when given, receives the status of the
// file read. With followLinks false a link at the name is refused (ELOOP).
int readRegularFile(const std::string& path, size_t limit, std::string* bytes,
                    FileStatus* status = nullptr, bool followLinks = true);
// The same for the file a walk reached.
int readRegularFile(const ResolvedPath& path, size_t limit, std::string* bytes,
                    FileStatus* status = nullptr);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_READABLEFILE_H_
