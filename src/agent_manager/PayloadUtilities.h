#ifndef QUORVANTA_AGENT_MANAGER_PAYLOADUTILITIES_H_
#define QUORVANTA_AGENT_MANAGER_PAYLOADUTILITIES_H_

#include <cstddef>
#include <string>

#include "agent_manager/CommandProcessor.h"

namespace quorvanta {

// A run of a request's bytes: [begin, end).
struct PayloadRange {
  size_t begin;
  size_t end;
  bool empty() const { return begin >= end; }
  size_t size() const { return empty() ? 0 : end - begin; }
};

// Splits an upgrade request, name "(" file name "," payload ")", into its
// file name and its payload.
class PayloadUtilities {
 public:
  virtual ~PayloadUtilities() {}

  // The bytes between the first "(" and the next "," or ")"; empty without.
  std::string getFileName(const Request& request) const;

  // From after the first "," up to, not including, the request's last two
  // bytes (the closing ")" or line feed, and the receiver's zero byte).
  PayloadRange getPayload(const Request& request) const;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_PAYLOADUTILITIES_H_
