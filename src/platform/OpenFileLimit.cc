#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

namespace quorvanta {
namespace platform {

namespace {

// The limit found before it was raised; read by children between fork and
// exec, so written only before other threads start.
struct rlimit startLimit;
bool raised = false;

int64_t valueOf(rlim_t limit) { return limit == RLIM_INFINITY ? -1 : static_cast<int64_t>(limit); }

}  // namespace

OpenFileLimit openFileLimit() {
  OpenFileLimit limit;
  struct rlimit now;
  if (getrlimit(RLIMIT_NOFILE, &now) != 0) return limit;
  limit.soft = valueOf(now.rlim_cur);
  limit.hard = valueOf(now.rlim_max);
  return limit;
}

OpenFileLimit raiseOpenFileLimit() {
  struct rlimit found;
  if (getrlimit(RLIMIT_NOFILE, &found) == 0 && found.rlim_cur != found.rlim_max) {
    struct rlimit wanted = found;
    wanted.rlim_cur = found.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0 && !raised) {
      startLimit = found;
      raised = true;
    }
  }
  return openFileLimit();
}

void restoreOpenFileLimitForExec() {
  if (raised) setrlimit(RLIMIT_NOFILE, &startLimit);
}

}  // namespace platform
}  // namespace quorvanta
