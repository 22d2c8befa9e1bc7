#ifndef QUORVANTA_LIB_WIN32_METRICS_EVENTLOG_H_
#define QUORVANTA_LIB_WIN32_METRICS_EVENTLOG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lib/win32/metrics/EventRecord.h"
#include "platform/Accounts.h"
#include "platform/EventLogStore.h"

namespace quorvanta {

// Reads one event log of the platform's event-log store; made, opened, read
// and closed within one request. Not shared between threads.
class Eventlog {
 public:
  Eventlog();  // the log "default"
  explicit Eventlog(const std::string& logName);
  // Copies the name; the copy is not open.
  Eventlog(const Eventlog& other);
  Eventlog& operator=(const Eventlog&) = delete;
  ~Eventlog();

  // Opens the log and reads its record count and oldest record number. A
  // missing log logs the warning "Missed eventlog <name> error number: <code>",
  // any other failure the info line "Can't open eventlog <name>; <text>";
  // both answer false.
  bool open();
  // True when the last open failed because the log does not exist.
  bool missing() const { return missing_; }
  void close();

  // Reads the record of that number: 1 when read, 0 when it may be skipped
  // (no such record), -1 when the log cannot be read any further. Failures
  // are logged as errors.
  int readRecord(uint32_t number, EventRecord* record);

  // The textual form of a security identifier ("S-1-5-18") into text, of
  // *length bytes with its terminating zero. A buffer shorter than
  // 28 + 12 per sub-authority gets that length back in *length, errno
  // ERANGE and false; an invalid identifier answers false (errno EINVAL).
  static bool sidToText(const platform::SecurityId& sid, char* text, uint32_t* length);

  // The message lookup of the original reader, which never finds one.
  bool lookupMessage(uint32_t, std::string*) const { return false; }

  const std::string& getLogName() const { return logName_; }
  uint32_t getRecordCount() const { return recordCount_; }
  uint32_t getOldestRecord() const { return oldestRecord_; }

 private:
  std::string logName_;
  std::unique_ptr<platform::EventLogSnapshot> handle_;
  uint32_t recordCount_;
  uint32_t oldestRecord_;
  bool missing_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_METRICS_EVENTLOG_H_
