#ifndef QUORVANTA_PLATFORM_PROCESSANCESTRY_H_
#define QUORVANTA_PLATFORM_PROCESSANCESTRY_H_

#include <vector>

namespace quorvanta {
namespace platform {

// A process named by its id and its start time (clock ticks after boot, as
// processStartTime gives it): together they never name a process that has
// taken over the id.
struct ProcessIdentity {
  long pid = 0;
  unsigned long long startTime = 0;
};

// Whether the live process pid, started at startTime, lies below ancestor:
// ancestor is its parent, or its parent's parent, and so on, as <procfs>
// gives the parents now. ancestorStartTime 0 accepts any process of that id
// (for a child of the caller that it has not reaped, whose id cannot be given
// to another); otherwise the ancestor must have started then. A parent that
// ends while the chain is read (its children go to a subreaper or to init)
// makes the chain be read again, so the answer is the chain after the change.
bool descendsFrom(long pid, unsigned long long startTime, long ancestor,
                  unsigned long long ancestorStartTime);

// Every live process below ancestor (an id that the caller knows cannot have
// been given to another), from one pass over <procfs>. The pass is not one
// snapshot: a process made or adopted while it runs may be missing, so a
// caller that must reach all of them repeats it until it finds none.
std::vector<ProcessIdentity> descendantsOf(long ancestor);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSANCESTRY_H_
