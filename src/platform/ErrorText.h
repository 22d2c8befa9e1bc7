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

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ERRORTEXT_H_
