/*
 * Cuts a request by scanning for its first delimiters; the payload comes back as offsets into the
 * request, so its bytes are not copied.
 */
#include "agent_manager/PayloadUtilities.h"

#include <algorithm>

namespace quorvanta {

std::string PayloadUtilities::getFileName(const Request& request) const {
  Request::const_iterator open = std::find(request.begin(), request.end(), '(');
  if (open == request.end()) return std::string();
  Request::const_iterator start = open + 1;
  Request::const_iterator stop = std::find_if(
      start, request.end(), [](char c) { return c == ',' || c == ')'; });
  if (stop == request.end()) return std::string();
  return std::string(start, stop);
}

PayloadRange PayloadUtilities::getPayload(const Request& request) const {
  PayloadRange none = {0, 0};
  if (request.size() < 2) return none;
  size_t end = request.size() - 2;
  Request::const_iterator comma = std::find(request.begin(), request.end(), ',');
  size_t position = static_cast<size_t>(comma - request.begin());
  // For "a(f,xy)" plus a zero byte the size is 8, end is 6 and the comma is at 3, which gives [4,
  // 6), "xy".
  if (comma == request.end() || position >= end) return none;
  PayloadRange range = {position + 1, end};
  return range;
}

}  // namespace quorvanta
