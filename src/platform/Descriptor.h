#ifndef QUORVANTA_PLATFORM_DESCRIPTOR_H_
#define QUORVANTA_PLATFORM_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>

namespace quorvanta {
namespace platform {

// Which file a descriptor or name stood for: its device and inode.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Owns one open file descriptor (-1: none) and closes it exactly once.
// Move-only.
class Descriptor {
 public:
  Descriptor() : fd_(-1) {}
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

  // Writes all the bytes (a short write is continued); false on a failure,
  // errno then set. *written, when given, counts the bytes that went out.
  bool writeAll(const char* bytes, size_t size, size_t* written = nullptr) const;
  // Reads up to size bytes at the offset, leaving the file position alone:
  // the count (0 at the end), or -1.
  long readAt(char* buffer, size_t size, uint64_t offset) const;
  // The size of the open file, or -1.
  int64_t size() const;
  bool identify(FileIdentity* identity) const;

 private:
  int fd_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_DESCRIPTOR_H_
