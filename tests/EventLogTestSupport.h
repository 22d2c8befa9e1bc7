// Records for tests of the event-log store and the event-log group.
#ifndef QUORVANTA_TESTS_EVENTLOGTESTSUPPORT_H_
#define QUORVANTA_TESTS_EVENTLOGTESTSUPPORT_H_

#include <string>
#include <vector>

#include "platform/EventLogStore.h"

namespace quorvanta {

// A record of the computer "host", category 3, written by root.
inline platform::EventLogRecord makeEventRecord(uint16_t type, const std::string& source,
                                                uint32_t eventId, uint32_t time = 1700000000,
                                                std::vector<std::string> strings = {}) {
  platform::EventLogRecord record;
  record.type = type;
  record.timeGenerated = time;
  record.category = 3;
  record.eventId = eventId;
  record.source = source;
  record.computer = "host";
  record.account = "S-1-22-1-0";
  record.strings = std::move(strings);
  return record;
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_EVENTLOGTESTSUPPORT_H_
