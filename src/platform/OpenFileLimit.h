#ifndef QUORVANTA_PLATFORM_OPENFILELIMIT_H_
#define QUORVANTA_PLATFORM_OPENFILELIMIT_H_

#include <cstdint>

namespace quorvanta {
namespace platform {

// The process's limit of open descriptors (RLIMIT_NOFILE); -1 for none.
struct OpenFileLimit {
  int64_t soft = 0;
  int64_t hard = 0;
};

// The limit in force now.
OpenFileLimit openFileLimit();

// For a program that keeps many files open (the log readers): raises the
// soft limit to the hard one, as a service manager would, and remembers the
// soft limit found, which every child gets back before exec (see
// restoreOpenFileLimitForExec). Call once at start, before other threads.
// Returns the limit in force afterwards (unchanged when raising failed).
OpenFileLimit raiseOpenFileLimit();

// For a child between fork and exec: the soft limit the program started
// with, when raiseOpenFileLimit changed it; nothing otherwise.
// Async-signal-safe.
void restoreOpenFileLimitForExec();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_OPENFILELIMIT_H_
