#ifndef QUORVANTA_PLATFORM_PROCESSORS_H_
#define QUORVANTA_PLATFORM_PROCESSORS_H_

namespace quorvanta {
namespace platform {

// The number of logical processors the system runs: the "processor" entries
// of <procfs>/cpuinfo; when that names none, the "cpuN" lines of
// <procfs>/stat (the processors the per-processor counters number 0 to N-1,
// which are the same ones); when neither can be read, what sysconf reports.
int processorCount();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_PROCESSORS_H_
