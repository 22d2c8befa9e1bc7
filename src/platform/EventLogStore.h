#ifndef QUORVANTA_PLATFORM_EVENTLOGSTORE_H_
#define QUORVANTA_PLATFORM_EVENTLOGSTORE_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvanta {
namespace platform {

// The stand-in for the Windows event log: one file per log in a private
// directory below the state directory, holding the log's records and, per
// event source, its message texts (what the registry's message files hold on
// Windows). Nothing on Linux writes it but the programs and tests of this
// system.
//
// File format (text, one entry per line, fields separated by tabs, every
// text field escaped with escapeStateValue):
//   quorvanta-eventlog 1
//   max <records kept before the oldest are dropped>
//   next <number of the next record>
//   message <source> <event identifier> <text with %1..%99 insertions>
//   record <number> <type> <time generated> <category> <event identifier>
//          <source> <computer> <account identifier> [<insertion string>...]
// Records stand in ascending order of their numbers. Unknown line kinds are
// skipped, so later versions may add some.

// One record of a log.
struct EventLogRecord {
  uint32_t number = 0;  // given by the store when the record is appended
  uint16_t type = 0;
  uint32_t timeGenerated = 0;  // seconds since 1970-01-01 UTC
  uint16_t category = 0;
  uint32_t eventId = 0;  // the full 32-bit event identifier
  std::string source;
  std::string computer;
  std::string account;               // textual security identifier of the user; empty when none
  std::vector<std::string> strings;  // insertion strings
};

// A log as it was when it was opened; later writes do not change it.
class EventLogSnapshot {
 public:
  uint32_t count() const { return static_cast<uint32_t>(records_.size()); }
  // Number of the oldest record; 0 for an empty log.
  uint32_t oldest() const { return records_.empty() ? 0 : records_.front().number; }

  // Reads the record of that number. Returns 0, ENOENT when there is none,
  // or EBADMSG when the log is damaged (see isEventLogCorrupt).
  int read(uint32_t number, EventLogRecord* record) const;

  // The message text of the source for the event identifier; false when
  // the source has none.
  bool message(const std::string& source, uint32_t eventId, std::string* text) const;

 private:
  friend class EventLogStore;
  struct RecordLine {
    uint32_t number;
    size_t start;
    size_t length;
  };

  // False when the text is not an event log at all.
  bool parse(std::string content);

  std::string content_;
  std::vector<RecordLine> records_;
  std::map<std::pair<std::string, uint32_t>, std::string> messages_;
  bool corrupt_ = false;
};

class EventLogStore {
 public:
  static const uint32_t kDefaultMaxRecords = 10000;
  static const size_t kMaxFileSize = 64u << 20;

  // "eventlog" below the platform state directory.
  static std::string defaultDirectory();

  // Log files hold at most maxFileSize bytes.
  explicit EventLogStore(const std::string& directory = defaultDirectory(),
                         size_t maxFileSize = kMaxFileSize);

  // Opens a log for reading. Returns 0, ENOENT when there is no such log,
  // EBADMSG when its file is not an event log, or errno (EINVAL for a file
  // that is not a regular file, EFBIG above the size limit).
  int open(const std::string& log, std::unique_ptr<EventLogSnapshot>* snapshot) const;

  // Writers, for the programs and tests that fill the store. Each returns 0,
  // ENOENT for a missing log, EBADMSG for a damaged one, or errno; each runs under the store's lock
  // and replaces the log's file atomically, so readers see the old or the new log, never a mix.

  // Creates an empty log keeping at most maxRecords records (at least 1);
  // an existing log is kept as it is.
  int createLog(const std::string& log, uint32_t maxRecords = kDefaultMaxRecords);
  int removeLog(const std::string& log);
  // Sets the text of a source's message; "%1".."%99" stand for the insertion
  // strings and "%%" for "%".
  int setMessage(const std::string& log, const std::string& source, uint32_t eventId,
                 const std::string& text);
  // Adds a record with the next number (stored in *number when given); a
  // full log (by records kept or by file size) drops its oldest records: it
  // wraps. EFBIG when the new records alone do not fit; EBADMSG when the
  // file is damaged, or its record numbers do not ascend below the next one
  // (clear starts such a log again).
  int append(const std::string& log, const EventLogRecord& record, uint32_t* number = nullptr);
  // Adds several records in one write.
  int append(const std::string& log, const std::vector<EventLogRecord>& records);
  // Drops every record; numbering starts again at 1. Messages stay.
  int clear(const std::string& log);

  const std::string& directory() const { return directory_; }

 private:
  struct LogFile;
  int path(const std::string& log, std::string* path) const;
  int update(const std::string& log, bool create, uint32_t maxRecords,
             const std::function<int(LogFile&)>& change);
  int appendRecords(const std::string& log, const std::vector<EventLogRecord>& records,
                    uint32_t* lastNumber);

  std::string directory_;
  size_t maxFileSize_;
};

// True for the error of a log that cannot be read any further.
inline bool isEventLogCorrupt(int error) { return error == EBADMSG; }

// The message text with its insertions made: "%" and a number n of one or
// two digits becomes insertion string n (the empty text when there is none),
// "%%" becomes "%", anything else stays. Like the system's formatter, the
// result ends after kMaxEventMessageLength bytes.
const size_t kMaxEventMessageLength = 65535;
std::string formatEventMessage(const std::string& text, const std::vector<std::string>& strings);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_EVENTLOGSTORE_H_
