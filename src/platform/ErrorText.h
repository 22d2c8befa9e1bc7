#ifndef QUORVANTA_PLATFORM_ERRORTEXT_H_
#define QUORVANTA_PLATFORM_ERRORTEXT_H_

#include <cstdint>
#include <string>

namespace quorvanta {
namespace platform {

// The system's message for an errno code, followed by a line end, into text.
// Returns 0, or the error of the failed lookup: EINVAL for a code that has no
// message of its own (what the C library calls "Unknown error N").
int formatSystemMessage(uint32_t code, std::string* text);

// Sets *error (when given) to text and returns false, leaving errno alone:
// `return failWith(error, ...);` in a function that reports why it failed.
bool failWith(std::string* error, const std::string& text);

// what, ": " and the system's text for the present errno.
std::string systemError(const std::string& what);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ERRORTEXT_H_
