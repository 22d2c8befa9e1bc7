#include "platform/ErrorText.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace quorvanta {
namespace platform {

int formatSystemMessage(uint32_t code, std::string* text) {
  // Only codes with a symbolic name have a message of their own.
  if (code > static_cast<uint32_t>(INT_MAX) || strerrorname_np(static_cast<int>(code)) == nullptr)
    return EINVAL;
  char buffer[1024] = {0};
  *text = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
  *text += '\n';
  return 0;
}

bool failWith(std::string* error, const std::string& text) {
  const int saved = errno;
  if (error != nullptr) *error = text;
  errno = saved;
  return false;
}

std::string systemError(const std::string& what) {
  const int saved = errno;
  std::string text = what + ": " + std::strerror(saved);
  errno = saved;
  return text;
}

}  // namespace platform
}  // namespace quorvanta
