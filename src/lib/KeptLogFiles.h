#ifndef QUORVANTA_LIB_KEPTLOGFILES_H_
#define QUORVANTA_LIB_KEPTLOGFILES_H_

#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace quorvanta {

class FollowedLogFile;

// The log files that readers keep open between requests (FollowedLogFile),
// over the whole process: at most cap() at once, and one sweeper thread that
// lets go of the idle ones whose time is over (removed files, see
// FollowedLogFile::sweep), every second, whatever the request rate.
//
// A kept file is in use during its reader's request (use, then keep again)
// and idle between requests; only idle files are swept, under the lock that
// every call here takes, so a reader's request never meets the sweeper.
// Thread-safe; never destroyed, since the sweeper runs until the process
// ends.
class KeptLogFiles {
 public:
  static KeptLogFiles& instance();

  // The open-file limit read once, less a reserve for sockets and children
  // (a quarter of the limit, at most 1,024). When that is below what 4,096
  // readers need (kWanted), a warning says so once.
  int cap();
  static constexpr int kWanted = 8192;  // 4,096 readers, each its file and one rotated away

  // A file ends its request: true when it stays open (it holds a place, or
  // one was free; it then becomes idle), false when it must close.
  bool keep(FollowedLogFile* file);
  // A file begins a request: the sweeper leaves it alone until it is kept
  // again or let go. Nothing for a file that holds no place (any more).
  void use(FollowedLogFile* file);
  // The file gives its place back (it closes, or ends).
  void letGo(FollowedLogFile* file);
  // Lets go of every idle file whose time is over; the sweeper's step.
  void sweep();

  // Test seam: the cap, instead of the one of the limit; -1 restores that.
  static void setCapForTesting(int cap);

 private:
  KeptLogFiles() = default;
  // REQUIRES: lock_ held.
  int capHeld();
  void startSweeper();

  std::mutex lock_;
  int cap_ = -1;  // read from the limit at first use
  int held_ = 0;  // places taken, by files in use and idle
  std::unordered_set<FollowedLogFile*> idle_;
  bool sweeping_ = false;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_KEPTLOGFILES_H_
