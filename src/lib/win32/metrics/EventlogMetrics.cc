/*
 * Follows one event log across requests and answers at most one record per request. execute()
 * parses the filter, opens a fresh Eventlog and compares the key of the oldest record with the
 * stored one to tell a continuing log from a wrapped or cleared one. It then picks a start number
 * and reads up to the first readable record, which gets its type name, passes through
 * matchFilter() and comes back as an element or as 0. The key, its record number, firstCall_ and
 * position_ carry over between requests.
 */
#include "lib/win32/metrics/EventlogMetrics.h"

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/RegexSearch.h"
#include "lib/StringUtils.h"
#include "lib/Utils.h"
#include "lib/XmlText.h"
#include "lib/win32/metrics/Eventlog.h"

namespace quorvanta {

namespace {

// After a gap, at most this many of the newest records are considered.
const int64_t kBacklog = 250;

// Indexed by the Field codes, so the order must stay that of the enum.
const char* const kFieldNames[] = {"Type",   "Source", "Category", "EventID",
                                   "Domain", "User",   "Computer", "Message"};

struct TypeName {
  uint16_t type;
  const char* tableA;
  const char* tableB;
};

// The two name columns differ only for types 0 and 3.
const TypeName kTypeNames[] = {
    {0, "Information", "Success"},
    {1, "Error", "Error"},
    {2, "Warning", "Warning"},
    {3, "Nothing", "Unknown Type"},
    {4, "Information", "Information"},
    {8, "Success Audit", "Success Audit"},
    {16, "Failure Audit", "Failure Audit"},
};

const char kUnknownType[] = "Unknown Type";

[[noreturn]] void throwBadFilter() {
  throw UnsupportedException(__FILE__, __LINE__, "Metric is not formatted properly.", 0);
}

// A CDATA section holding the text; a "]]>" inside is split across two
// sections, so it cannot end the section early.
std::string cdataSection(const std::string& raw) {
  // Characters that XML does not allow are replaced first, since a CDATA section has no way to
  // escape them.
  const std::string text = replaceNonXmlCharacters(raw);
  std::string out = "<![CDATA[";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>";
      // Together with the loop's increment this passes all three characters of the marker.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out + "]]>";
}

// The reference points into the record and lives no longer than it. Category and event id would
// fall to the default, but matchFilter() compares those two as numbers and does not ask for their
// text.
const std::string& fieldText(const EventRecord& record, int field) {
  switch (field) {
    case EventlogMetrics::kType:
      return record.typeName;
    case EventlogMetrics::kSource:
      return record.source;
    case EventlogMetrics::kDomain:
      return record.domain;
    case EventlogMetrics::kUser:
      return record.user;
    case EventlogMetrics::kComputer:
      return record.computer;
    default:
      return record.message;
  }
}

ResultInfo* endOfLog() { return new ResultInfo("EOF"); }

}  // namespace

// The selector starts at 11, which picks the first column; a type outside the table, such as 5,
// gets kUnknownType.
std::string EventlogMetrics::typeName(uint16_t type) const {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return typeTableSelector_ > 10 ? entry.tableA : entry.tableB;
  }
  return kUnknownType;
}

bool EventlogMetrics::parseFilter(const std::string& filter, std::vector<std::string>* values,
                                  std::vector<int>* fields) {
  if (filter.size() <= 1) return false;
  // Without a colon the whole text is one pattern, so a "|" in it does not split it.
  if (filter.find(':') == std::string::npos) {
    values->push_back(filter);
    fields->push_back(kMessage);
    return true;
  }
  std::vector<std::string> parts;
  splitByDelimiters(filter, parts, "|");
  for (const std::string& part : parts) {
    size_t colon = part.find(':');
    if (colon == std::string::npos) throwBadFilter();
    // Split at the first colon, so a value may hold more of them: "Message:a:b" looks for "a:b".
    // The name must match exactly, including case.
    const std::string name = part.substr(0, colon);
    int field = kType;
    while (field <= kMessage && name != kFieldNames[field]) ++field;
    if (field > kMessage) throwBadFilter();
    values->push_back(part.substr(colon + 1));
    fields->push_back(field);
  }
  return true;
}

// The filters are joined by "and", and an empty list passes every record. Category and event id
// compare as numbers; the other fields use the value as a regular expression.
bool EventlogMetrics::matchFilter(const EventRecord& record, const std::vector<std::string>& values,
                                  const std::vector<int>& fields) {
  for (size_t k = 0; k < fields.size() && k < values.size(); ++k) {
    const std::string& value = values[k];
    if (fields[k] == kCategory) {
      if (stringToUnsigned(value) != record.category) return false;
    } else if (fields[k] == kEventId) {
      if (stringToUnsigned(value) != record.eventId) return false;
    } else if (regexFind(fieldText(record, fields[k]).c_str(), value.c_str(), nullptr) ==
               nullptr) {
      return false;
    }
  }
  return true;
}

std::string EventlogMetrics::eventElement(const EventRecord& record) {
  return "<event><type>" + escapeXmlContent(record.typeName) + "</type><timestamp>" +
         std::to_string(record.timeGenerated) + "</timestamp><source>" + escapeXmlContent(record.source) +
         "</source><category>" + std::to_string(record.category) + "</category><eventId>" +
         std::to_string(record.eventId) + "</eventId><domain>" + escapeXmlContent(record.domain) +
         "</domain><user>" + escapeXmlContent(record.user) + "</user><computer>" +
         escapeXmlContent(record.computer) + "</computer><description>" + cdataSection(record.message) +
         "</description></event>";
}

void EventlogMetrics::storeKey(const std::string& key, int64_t oldest) {
  _storedOldestRecordKey = key;
  storedOldestNumber_ = oldest;
}

ResultInfo* EventlogMetrics::execute(const MetricCommand& command) {
  if (command.args_.empty()) {
    throw InvalidArgException(__FILE__, __LINE__, "Agrument missing.", 0);
  }
  std::vector<std::string> values;
  std::vector<int> fields;
  // A bad filter throws before the log is opened, so the stored state is unchanged. An empty
  // second argument is refused too.
  if (command.args_.size() > 1 && !parseFilter(command.args_[1], &values, &fields)) {
    throwBadFilter();
  }

  Eventlog log(command.args_[0]);
  if (!log.open()) {
    // A missing log ends the start: its first record is new. A log that
    // exists but cannot be opened now keeps it, so its old records stay old.
    if (log.missing()) {
      firstCall_ = false;
      storeKey("", 0);
      position_ = 0;
    }
    return endOfLog();
  }
  const int64_t count = log.getRecordCount();
  if (count == 0) {
    firstCall_ = false;  // an empty log ends the start too
    storeKey("", 0);
    position_ = 0;
    return endOfLog();
  }
  const int64_t oldest = log.getOldestRecord();
  // Computed in signed 64 bits, so subtracting the backlog may go below zero and the loop can step
  // past the largest 32-bit number without wrapping.
  const int64_t newest = oldest + count - 1;
  EventRecord oldestRecord;
  // Without the oldest record there is no key to compare; the state stays as it was for the next
  // request.
  if (log.readRecord(static_cast<uint32_t>(oldest), &oldestRecord) != 1) return endOfLog();
  // The numbers are joined without separators: type 4, time 1500, category 0 and event 7 give
  // "4150007".
  const std::string key =
      std::to_string(oldestRecord.type) + std::to_string(oldestRecord.timeGenerated) +
      std::to_string(oldestRecord.category) + std::to_string(oldestRecord.eventId);
  QV_LOG_DEBUG("#@$: key:[" << key << "], _storedOldestRecordKey:[" << _storedOldestRecordKey
                            << "]");

  // With oldest 1 and count 1000 this is 1000 - 249 = 751, and 751 to 1000 are 250 records.
  const int64_t backlogStart = count <= kBacklog ? oldest : newest - (kBacklog - 1);
  int64_t start;
  if (firstCall_) {
    QV_LOG_DEBUG("#@$: It is start now.");
    firstCall_ = false;
    storeKey(key, oldest);
    position_ = newest;
    // Starting past the end keeps the loop from running, so the first request answers 0 and
    // existing records are not sent.
    start = newest + 1;
  } else {
    QV_LOG_DEBUG("#@$: It is not start now.");
    bool cleared = false;
    if (key != _storedOldestRecordKey) {
      QV_LOG_DEBUG("#@$: This is new event log.");
      // A wrapped log dropped its oldest records and numbers on; a cleared
      // one numbers from 1 again, so its oldest number does not go up (and
      // its newest may lie below the last one handled).
      cleared = oldest <= storedOldestNumber_ || position_ > newest;
      storeKey(key, oldest);
    } else {
      QV_LOG_DEBUG("#@$: This is existing event log.");
    }
    if (cleared) {
      start = backlogStart;
    } else {
      if (position_ == newest) {
        QV_LOG_DEBUG("#@$: Server is up-to-date, nothing to do.");
        return endOfLog();
      }
      // A last number past the newest: the log was cleared and refilled
      // under the same key, so all of its records are new.
      start = position_ != 0 && position_ < newest ? position_ + 1 : backlogStart;
      // At position 100 with records 1 to 1000, start 101 lies below 750 and moves up to 751.
      if (count > kBacklog && start < newest - kBacklog) start = newest - (kBacklog - 1);
      // Numbers below the oldest record name no record; skip them at once.
      if (start < oldest) start = oldest;
      QV_LOG_DEBUG("#@$: Server is behind, will send event from [" << start << "] onwards.");
    }
    position_ = start;
  }
  QV_LOG_DEBUG("#@$: oldestRecordId = [" << oldest << "], newestRecordId = [" << newest
                                         << "], numRecords = [" << count << "], startFromHere = ["
                                         << start << "]");

  for (int64_t number = start; number <= newest; ++number) {
    // Stored before the read, so the next request goes on after this number whether the record was
    // sent, filtered out or unreadable.
    position_ = number;
    EventRecord record;
    int read = log.readRecord(static_cast<uint32_t>(number), &record);
    // A skipped number does not use up the request; if all the rest are skipped, the answer is the
    // 0 after the loop.
    if (read == 0) continue;
    if (read < 0) return endOfLog();
    record.typeName = typeName(record.type);
    if (matchFilter(record, values, fields)) return new ResultInfo(eventElement(record));
    // A filtered record does use up the request, and 0 instead of "EOF" leaves open that more
    // records follow.
    return new ResultInfo(int64_t{0});
  }
  return new ResultInfo(int64_t{0});
}

}  // namespace quorvanta
