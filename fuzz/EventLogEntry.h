// The event-log store's reader and the event-log group over a log file with
// arbitrary contents. The input, cut at its first zero byte, is the file of
// the log "Application" and the group's filter. A log that opens reads each
// of its records by number, with its message made; a record appended to it
// reads back; the group answers "EOF", 0 or one well-formed event element,
// and reaches "EOF".
#ifndef QUORVANTA_FUZZ_EVENTLOGENTRY_H_
#define QUORVANTA_FUZZ_EVENTLOGENTRY_H_

#include <stdlib.h>
#include <tinyxml.h>

#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "lib/Exception.h"
#include "lib/MetricCommand.h"
#include "lib/ResultInfo.h"
#include "lib/XmlText.h"
#include "lib/win32/metrics/EventlogMetrics.h"
#include "platform/EventLogStore.h"

namespace qvfuzz {

const char kEventLog[] = "Application";

// The log's file in a store below the scratch directory, made once.
inline const std::string& eventLogFile() {
  static const std::string* file = [] {
    ::setenv("QV_STATE_DIR", scratch().path().c_str(), 1);
    quorvanta::platform::EventLogStore store;
    check(store.createLog(kEventLog) == 0, "the log is made");
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(store.directory())) {
      // The store's lock file lives beside the logs.
      if (entry.is_regular_file() && entry.path().extension() == ".evt") {
        found = entry.path().string();
      }
    }
    check(!found.empty(), "the log has a file");
    return new std::string(found);
  }();
  return *file;
}

inline void readEveryRecord(const quorvanta::platform::EventLogSnapshot& snapshot) {
  const uint32_t oldest = snapshot.oldest();
  for (uint32_t i = 0; i < snapshot.count(); ++i) {
    quorvanta::platform::EventLogRecord record;
    const int read = snapshot.read(oldest + i, &record);
    check(read == 0 || read == ENOENT || read == EBADMSG, "a read answers 0, ENOENT or EBADMSG");
    if (read == EBADMSG) return;
    if (read != 0) continue;
    check(record.number == oldest + i, "the record read is the one asked for");
    std::string text;
    if (snapshot.message(record.source, record.eventId, &text)) {
      check(quorvanta::platform::formatEventMessage(text, record.strings).size() <=
                quorvanta::platform::kMaxEventMessageLength,
            "a message ends at its limit");
    }
  }
}

inline void checkAppendReadsBack() {
  quorvanta::platform::EventLogStore store;
  quorvanta::platform::EventLogRecord added;
  added.type = 1;
  added.eventId = 7;
  added.source = "fuzz";
  added.strings = {"a\tb\n"};
  uint32_t number = 0;
  if (store.append(kEventLog, added, &number) != 0) return;
  std::unique_ptr<quorvanta::platform::EventLogSnapshot> snapshot;
  check(store.open(kEventLog, &snapshot) == 0, "a log written by the store opens");
  quorvanta::platform::EventLogRecord read;
  check(snapshot->read(number, &read) == 0 && read.source == "fuzz" && read.strings == added.strings,
        "an appended record reads back");
}

// One request of the group: its answer, or false when it failed.
inline bool eventRequest(quorvanta::EventlogMetrics& group, const quorvanta::MetricCommand& command,
                         std::string& answer) {
  try {
    std::unique_ptr<quorvanta::ResultInfo> result(group.execute(command));
    check(result != nullptr, "a request has an answer");
    answer = result->getValue();
  } catch (const quorvanta::Exception&) {
    return false;
  }
  if (answer != "EOF" && answer != "0") {
    TiXmlDocument document;
    check(quorvanta::parseXmlWithinLimits(answer, document) && document.RootElement() != nullptr &&
              document.RootElement()->ValueStr() == "event",
          "an answer is one event element");
  }
  return true;
}

inline int fuzzEventLog(const uint8_t* data, size_t size) {
  const std::string& file = eventLogFile();
  std::vector<std::string> parts = splitAtZero(data, size, 2);
  LoggingEverything logging;
  writeFile(file, parts[0]);

  quorvanta::platform::EventLogStore store;
  std::unique_ptr<quorvanta::platform::EventLogSnapshot> snapshot;
  const int opened = store.open(kEventLog, &snapshot);
  check(opened == 0 || opened == EBADMSG, "a log file opens or is damaged");
  uint32_t count = 0;
  if (opened == 0) {
    count = snapshot->count();
    readEveryRecord(*snapshot);
  }

  quorvanta::EventlogMetrics group;
  quorvanta::MetricCommand command;
  command.metric_ = "windows_eventvwr";
  command.args_ = {kEventLog};
  if (!parts[1].empty()) command.args_.push_back(parts[1].substr(0, 64));
  std::string answer;
  if (!eventRequest(group, command, answer)) return 0;
  if (opened == 0) checkAppendReadsBack();
  for (uint32_t i = 0; i <= count + 2; ++i) {
    if (!eventRequest(group, command, answer) || answer == "EOF") return 0;
  }
  check(false, "the group reaches the end of the log");
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_EVENTLOGENTRY_H_
