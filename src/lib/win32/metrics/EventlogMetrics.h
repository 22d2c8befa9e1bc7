#ifndef QUORVANTA_LIB_WIN32_METRICS_EVENTLOGMETRICS_H_
#define QUORVANTA_LIB_WIN32_METRICS_EVENTLOGMETRICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lib/LogMetrics.h"
#include "lib/win32/metrics/EventRecord.h"

namespace quorvanta {

// The group "windows_eventvwr": follows one event log (argument 0) and
// answers, per request, its next new record as one "<event>" element,
// optionally only records that pass a field filter (argument 1, such as
// "Type:Error|Source:Disk"). Answers the element, the integer 0 (a record
// filtered out, or nothing new on the first request) or "EOF".
//
// Stateful like LogMetrics: it keeps a key of the log's oldest record with
// that record's number, so a cleared or wrapped log is noticed, and the
// number of the last record it handled, so no record is sent twice. A log
// that wrapped goes on after the last record handled; one cleared starts
// again at its oldest record (at most the newest 250). A log that is missing
// or empty at the first request sends its first record written later. Not
// locked: one request at a time.
class EventlogMetrics : public LogMetrics {
 public:
  // Filter field codes.
  enum Field { kType, kSource, kCategory, kEventId, kDomain, kUser, kComputer, kMessage };

  EventlogMetrics() : LogMetrics("windows_eventvwr") {}

  ResultInfo* execute(const MetricCommand& command) override;

  // Splits a filter text into parallel value and field lists; false for a
  // text of one character or less. A text without ":" is one Message
  // filter. Throws UnsupportedException "Metric is not formatted properly."
  // for an unknown field name or a part without ":".
  static bool parseFilter(const std::string& filter, std::vector<std::string>* values,
                          std::vector<int>* fields);
  // True when the record passes every filter.
  static bool matchFilter(const EventRecord& record, const std::vector<std::string>& values,
                          const std::vector<int>& fields);

  // The type names: the first table above 10, the second otherwise.
  void setTypeTableSelector(int32_t selector) { typeTableSelector_ = selector; }
  std::string typeName(uint16_t type) const;

  // The answer element of a record; every text is escaped, so no text of a
  // record can add or change an element.
  static std::string eventElement(const EventRecord& record);

 private:
  // Stores the key of the log's oldest record and that record's number.
  void storeKey(const std::string& key, int64_t oldest);

  int32_t typeTableSelector_ = 11;
  // The number of the oldest record when its key was stored; 0 for none.
  int64_t storedOldestNumber_ = 0;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_EVENTLOGMETRICS_H_
