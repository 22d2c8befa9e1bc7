#ifndef QUORVANTA_LIB_WIN32_METRICS_EVENTRECORD_H_
#define QUORVANTA_LIB_WIN32_METRICS_EVENTRECORD_H_

#include <cstdint>
#include <string>

namespace quorvanta {

// One event-log record as the event-log group answers it.
struct EventRecord {
  uint16_t type = 0;           // 0, 1, 2, 4, 8 or 16
  std::string typeName;        // filled by the group from its type table
  uint32_t timeGenerated = 0;  // seconds since 1970-01-01 UTC
  std::string source;
  uint16_t category = 0;
  uint32_t eventId = 0;  // the low 16 bits of the event identifier
  std::string user;      // account name, or "N/A"
  std::string domain;    // the account's domain, or "N/A"
  std::string computer;
  std::string message;  // formatted message; empty when there is none
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_EVENTRECORD_H_
