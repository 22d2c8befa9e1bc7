#ifndef QUORVANTA_PLATFORM_READABLEFILE_H_
#define QUORVANTA_PLATFORM_READABLEFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// The 64-bit status of a file; times in seconds since 1970-01-01 UTC.
struct FileStatus {
  int64_t size = 0;
  int64_t accessTime = 0;
  int64_t modifyTime = 0;
  int64_t changeTime = 0;
  uint32_t mode = 0;  // type bits 0xF000 (regular file 0x8000), then permissions
};

// False when the status cannot be read (errno tells why); '\' reads as '/'.
bool fileStatus(const std::string& path, FileStatus* status);

// A regular file opened for reading, shared with writers; '\' in the name
// reads as '/'. Anything else (directory, FIFO, device, socket) does not
// open, and opening never blocks.
class ReadableFile {
 public:
  ReadableFile();
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  // False when it cannot be opened or is not a regular file (error() is
  // EISDIR for a directory, EINVAL for any other kind).
  bool open(const std::string& path);

  // The file's size when it was opened.
  int64_t sizeAtOpen() const { return sizeAtOpen_; }

  // Reads end once this many bytes have been read since the open, so a file
  // that grows while it is read ends there. Unlimited until set.
  void limitReads(int64_t bytes) { limit_ = bytes; }

  // Bytes: up to size bytes; 0 at the end (or the limit), -1 on a failure.
  long read(char* buffer, size_t size);

  // Text: the next line without its "\n" or "\r\n"; false at the end or on
  // a failure. Not to be mixed with read().
  bool readLine(std::string* line);

  // The errno of the last failure, 0 when there was none.
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  int error_;
  int64_t sizeAtOpen_;
  int64_t limit_;
  int64_t consumed_;
  std::vector<char> buffer_;
  size_t position_;
  size_t end_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_READABLEFILE_H_
