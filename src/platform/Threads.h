#ifndef QUORVANTA_PLATFORM_THREADS_H_
#define QUORVANTA_PLATFORM_THREADS_H_

namespace quorvanta {
namespace platform {

// The kernel's number of the calling thread (as shown in log lines).
long currentThreadId();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_THREADS_H_
