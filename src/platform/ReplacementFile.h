#ifndef QUORVANTA_PLATFORM_REPLACEMENTFILE_H_
#define QUORVANTA_PLATFORM_REPLACEMENTFILE_H_

#include <cstddef>
#include <string>

namespace quorvanta {
namespace platform {

// A new content for a file, written to a temporary file in the same
// directory and moved over the file only once complete and synced, so the
// file is never left half-written. Dropped without commit, nothing changes.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);
  ~ReplacementFile();

  bool isOpen() const { return fd_ >= 0; }
  bool write(const char* data, size_t size);
  // Syncs, closes and renames over the target; false when any step fails.
  bool commit();

 private:
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  void discard();

  std::string path_;
  std::string tempPath_;
  int fd_;
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_REPLACEMENTFILE_H_
