#ifndef QUORVANTA_PLATFORM_STATESTORE_H_
#define QUORVANTA_PLATFORM_STATESTORE_H_

#include <string>

namespace quorvanta {
namespace platform {

// What the file-backed stand-ins (service database, event log) share: a
// private directory below the state directory, a lock across processes, file
// names that stay inside the directory, and values kept on one line.

// Creates the directory and any missing parent, each of mode 0700, in the
// directory ResolvedPath's walk reaches (so a link on the way is followed
// only under its rule). Returns 0 or errno (ENOTDIR when something else
// stands there, EACCES for a refused link).
int makePrivateDirectories(const std::string& path);

// Holds flock(operation) on "<directory>/.lock" for its lifetime, making the
// directory and the lock file first unless create is false (readers: a read
// never creates anything). A reader fails with ENOENT where the directory is
// missing; where the directory exists without a lock file no writer has run
// yet, and the reader goes on without a lock. Writers take LOCK_EX; readers
// that need a consistent view of several files take LOCK_SH.
class StateLock {
 public:
  StateLock(const std::string& directory, int operation, bool create = true);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // 0, or the errno of the step that failed (the lock is then not held).
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
};

// The file name of an entry: letters, digits, '-' and '_' stay, every other
// byte becomes %XX, then the suffix. Empty when the name is empty or the
// result is too long for a file name.
std::string stateFileName(const std::string& name, const char* suffix);

// A value on one line of a state file: '%', NUL, tab, CR and LF become %XX.
std::string escapeStateValue(const std::string& value);
// The reverse; false (value unspecified) for a '%' not followed by two
// hexadecimal digits.
bool unescapeStateValue(const std::string& text, std::string* value);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_STATESTORE_H_
