#ifndef QUORVANTA_PLATFORM_SOCKETERRORS_H_
#define QUORVANTA_PLATFORM_SOCKETERRORS_H_

namespace quorvanta {
namespace platform {

// The socket error classes the socket layer tells apart, over errno values.

// A call interrupted by a signal.
bool isInterruptedError(int error);
// An invalid argument (a negative wait time-out, a shut-down listener).
bool isInvalidArgumentError(int error);
// A non-blocking call, or one under a system time-out, that would have waited.
bool isWouldBlockError(int error);
// A non-blocking connect that has started but not finished.
bool isInProgressError(int error);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SOCKETERRORS_H_
