/*
 * Asks the kernel directly for the caller's thread id through syscall.
 */
#include "platform/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quorvanta {
namespace platform {

long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace platform
}  // namespace quorvanta
