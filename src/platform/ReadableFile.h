#ifndef QUORVANTA_PLATFORM_READABLEFILE_H_
#define QUORVANTA_PLATFORM_READABLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvanta {
namespace platform {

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
};

// False when the status cannot be read (errno tells why); '\' reads as '/'.
bool fileStatus(const std::string& path, FileStatus* status);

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

  // False when it cannot be opened or is not a regular file (error() is
  // EISDIR for a directory, EINVAL for any other kind).
  bool open(const std::string& path);
  // The same for a file whose status the caller has just read with
  // fileStatus, which is then not read again.
  bool open(const std::string& path, const FileStatus& status);

  // The file's status, and its size, when it was opened.
  const FileStatus& statusAtOpen() const { return statusAtOpen_; }
  int64_t sizeAtOpen() const { return statusAtOpen_.size; }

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
  bool fill();
  long readCounted(int64_t offset, char* buffer, size_t size);

  int fd_;
  int error_;
  FileStatus statusAtOpen_;
  int64_t limit_;
  int64_t consumed_;
  bool advised_;  // the kernel was told of a sequential read
  bool followLinks_;
  std::unique_ptr<char[]> buffer_;
  size_t position_;
  size_t end_;
};

// Looks in a directory for a regular file of that device and inode (a file
// renamed there) and fills *path with its name; false when none is there.
bool findFileByIdentity(const std::string& directory, uint64_t device, uint64_t inode,
                        std::string* path);

// Reads a whole regular file of at most limit bytes into *bytes, without
// blocking. Returns 0, or errno: EISDIR or EINVAL for anything but a regular
// file, EFBIG when it holds more than limit bytes (also when it grows past
// them while it is read). *status, when given, receives the status of the
// file read. With followLinks false a link at the name is refused (ELOOP).
int readRegularFile(const std::string& path, size_t limit, std::string* bytes,
                    FileStatus* status = nullptr, bool followLinks = true);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_READABLEFILE_H_
