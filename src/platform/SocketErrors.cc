/*
 * Sorts errno values into classes by plain comparison.
 */
#include "platform/SocketErrors.h"

#include <cerrno>

namespace quorvanta {
namespace platform {

bool isInterruptedError(int error) { return error == EINTR; }

bool isInvalidArgumentError(int error) { return error == EINVAL; }

// POSIX allows these two values to differ.
bool isWouldBlockError(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// EALREADY means an earlier connect is still under way.
bool isInProgressError(int error) { return error == EINPROGRESS || error == EALREADY; }

}  // namespace platform
}  // namespace quorvanta
