/*
 * Keeps each event log as one text file of tab-separated lines: a magic line, the limits, message
 * texts and numbered records. Readers take an EventLogSnapshot, which indexes the text once and
 * decodes a record only when asked for it. Writers all go through EventLogStore::update, which
 * locks the directory, parses the file into a LogFile, applies one change and replaces the whole
 * file. Both views must agree on the format and on record numbers that ascend from 1.
 */
#include "platform/EventLogStore.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/Directories.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"
#include "platform/StateStore.h"

namespace quorvanta {
namespace platform {

namespace {

const char kMagic[] = "quorvanta-eventlog 1";
const char kSuffix[] = ".evt";
// Must match the order in formatRecordLine and the indexes in EventLogSnapshot::read; any fields
// after these are the record's strings.
const size_t kRecordFieldCount = 9;  // the kind, then eight fields before the strings

// The tab-separated fields of a line, still escaped.
std::vector<std::string> splitFields(const std::string& line) {
  // Empty fields are kept, and even an empty line gives one field, so callers may use fields[0]
  // unchecked. Splitting comes before unescaping, so only the separators count as tabs.
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A decimal number of at most max: digits only, no sign, no blanks.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // Twenty digits are enough for the largest uint64_t.
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so that nothing overflows. With max 255 and result 25, the digit 5
    // passes (250 / 10 is 25) but 6 fails (249 / 10 is 24).
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

template <typename T>
bool parseField(const std::string& text, T* value) {
  uint64_t number = 0;
  // The limit is T with all bits set, so a number too large for the field fails instead of being
  // truncated: 4294967296 is refused for a uint32_t.
  if (!parseNumber(text, static_cast<T>(~T(0)), &number)) return false;
  *value = static_cast<T>(number);
  return true;
}

// Calls visit(line) for each line of the text, without its "\n".
template <typename Visitor>
void forEachLine(const std::string& text, Visitor visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The visitor gets an offset and a length rather than a copy, which lets a snapshot index its
    // text. A final newline starts no further line, but empty lines in between are visited with
    // length 0.
    visit(start, end - start);
    start = end + 1;
  }
}

bool startsWithKind(const std::string& text, size_t start, size_t length, const char* kind) {
  size_t kindLength = std::char_traits<char>::length(kind);
  // The length test comes first, so that the character checked for a tab belongs to this line.
  // That tab also guarantees callers a second field.
  return length > kindLength && text.compare(start, kindLength, kind) == 0 &&
         text[start + kindLength] == '\t';
}

bool hasMagicLine(const std::string& text) {
  size_t length = sizeof(kMagic) - 1;
  // The magic must fill its line: a longer version number such as "quorvanta-eventlog 12" is not
  // accepted.
  return text.compare(0, length, kMagic) == 0 && (text.size() == length || text[length] == '\n');
}

// A "message" line's source, identifier and text; false when malformed.
bool parseMessageLine(const std::string& line, std::string* source, uint32_t* eventId,
                      std::string* text) {
  std::vector<std::string> fields = splitFields(line);
  return fields.size() == 4 && unescapeStateValue(fields[1], source) &&
         parseField(fields[2], eventId) && unescapeStateValue(fields[3], text);
}

// The number comes from the log's counter, not from record.number. Every text is escaped before it
// is joined, since a raw tab or newline would break the line's structure.
std::string formatRecordLine(uint32_t number, const EventLogRecord& record) {
  std::string line = "record\t" + std::to_string(number) + "\t" + std::to_string(record.type) +
                     "\t" + std::to_string(record.timeGenerated) + "\t" +
                     std::to_string(record.category) + "\t" + std::to_string(record.eventId);
  for (const std::string* text : {&record.source, &record.computer, &record.account}) {
    line += "\t" + escapeStateValue(*text);
  }
  for (const std::string& text : record.strings) line += "\t" + escapeStateValue(text);
  return line;
}

}  // namespace

// The writers' view of a log file: what they change, and the rest verbatim.
struct EventLogStore::LogFile {
  uint32_t maxRecords = kDefaultMaxRecords;
  uint32_t next = 1;
  std::map<std::pair<std::string, uint32_t>, std::string> messages;
  std::vector<std::string> otherLines;
  std::deque<std::string> recordLines;
  // Whether the record numbers ascend from 1 and stay below next, as
  // readers and the next appended record need.
  bool recordsInOrder = true;

  // Fails without the magic line or without valid "max" and "next" lines, as a writer cannot go on
  // without them. Damaged records do not fail it but clear recordsInOrder, so that changes other
  // than appending still work.
  bool parse(const std::string& text) {
    if (!hasMagicLine(text)) return false;
    bool haveMax = false, haveNext = false, good = true;
    bool first = true;
    uint32_t lastNumber = 0;
    forEachLine(text, [&](size_t start, size_t length) {
      std::string line = text.substr(start, length);
      if (first) {
        first = false;
        return;
      }
      std::vector<std::string> fields = splitFields(line);
      std::string source, message;
      uint32_t eventId = 0;
      uint32_t number = 0;
      if (fields[0] == "max") {
        haveMax = fields.size() == 2 && parseField(fields[1], &maxRecords) && maxRecords > 0;
        good = good && haveMax;
      } else if (fields[0] == "next") {
        haveNext = fields.size() == 2 && parseField(fields[1], &next) && next > 0;
        good = good && haveNext;
      } else if (startsWithKind(text, start, length, "record")) {
        // After a first bad record the number is no longer parsed; the flag stays false and the
        // line is still kept.
        recordsInOrder = recordsInOrder && parseField(fields[1], &number) && number > lastNumber;
        lastNumber = number;
        recordLines.push_back(line);
      } else if (fields[0] == "message" && parseMessageLine(line, &source, &eventId, &message)) {
        // The last of several lines for the same source and identifier wins, as in a snapshot.
        messages[std::make_pair(source, eventId)] = message;
      } else if (!line.empty()) {
        // Unknown kinds and malformed message lines end here and are written back unchanged; empty
        // lines are dropped.
        otherLines.push_back(line);
      }
    });
    // With a last record 7, next must be at least 8, or the next append would repeat a number.
    recordsInOrder = recordsInOrder && (recordLines.empty() || next > lastNumber);
    return good && haveMax && haveNext;
  }

  // Writes what parse reads, though in a fixed order: limits, messages sorted by source and
  // identifier, other lines, then records, oldest first.
  std::string format() const {
    std::string text = std::string(kMagic) + "\nmax\t" + std::to_string(maxRecords) + "\nnext\t" +
                       std::to_string(next) + "\n";
    for (const auto& message : messages) {
      text += "message\t" + escapeStateValue(message.first.first) + "\t" +
              std::to_string(message.first.second) + "\t" + escapeStateValue(message.second) + "\n";
    }
    for (const std::string& line : otherLines) text += line + "\n";
    for (const std::string& line : recordLines) text += line + "\n";
    return text;
  }
};

// False only when the magic line is wrong. A bad record marks the snapshot corrupt instead, which
// makes read fail for every number while message still answers.
bool EventLogSnapshot::parse(std::string content) {
  content_.swap(content);
  if (!hasMagicLine(content_)) return false;
  forEachLine(content_, [&](size_t start, size_t length) {
    if (startsWithKind(content_, start, length, "record")) {
      // Skips the seven characters of "record" and its tab.
      size_t numberStart = start + 7;
      size_t tab = content_.find('\t', numberStart);
      // A line without a second tab ends its number at the line's end; the minimum also covers
      // npos.
      size_t numberEnd = std::min(tab, start + length);
      uint32_t number = 0;
      // Numbers start at 1 and ascend.
      if (!parseField(content_.substr(numberStart, numberEnd - numberStart), &number) ||
          number <= (records_.empty() ? 0 : records_.back().number)) {
        corrupt_ = true;
        return;
      }
      // Offsets into content_, which must therefore not change after this.
      records_.push_back(RecordLine{number, start, length});
    } else if (startsWithKind(content_, start, length, "message")) {
      std::string source, text;
      uint32_t eventId = 0;
      if (parseMessageLine(content_.substr(start, length), &source, &eventId, &text)) {
        messages_[std::make_pair(source, eventId)] = text;
      }
    }
  });
  return true;
}

int EventLogSnapshot::read(uint32_t number, EventLogRecord* record) const {
  if (corrupt_) return EBADMSG;
  // The binary search relies on the ascending order that parse enforced. Numbers may have gaps, so
  // the record found must still be compared with the one wanted.
  auto found = std::lower_bound(
      records_.begin(), records_.end(), number,
      [](const RecordLine& line, uint32_t wanted) { return line.number < wanted; });
  if (found == records_.end() || found->number != number) return ENOENT;

  std::vector<std::string> fields = splitFields(content_.substr(found->start, found->length));
  // Decoded into a local, so that *record stays untouched when a field is malformed.
  EventLogRecord parsed;
  bool good = fields.size() >= kRecordFieldCount && parseField(fields[1], &parsed.number) &&
              parseField(fields[2], &parsed.type) && parseField(fields[3], &parsed.timeGenerated) &&
              parseField(fields[4], &parsed.category) && parseField(fields[5], &parsed.eventId) &&
              unescapeStateValue(fields[6], &parsed.source) &&
              unescapeStateValue(fields[7], &parsed.computer) &&
              unescapeStateValue(fields[8], &parsed.account);
  for (size_t k = kRecordFieldCount; good && k < fields.size(); ++k) {
    parsed.strings.emplace_back();
    good = unescapeStateValue(fields[k], &parsed.strings.back());
  }
  if (!good) return EBADMSG;
  *record = std::move(parsed);
  return 0;
}

bool EventLogSnapshot::message(const std::string& source, uint32_t eventId,
                               std::string* text) const {
  auto found = messages_.find(std::make_pair(source, eventId));
  if (found == messages_.end()) return false;
  *text = found->second;
  return true;
}

std::string EventLogStore::defaultDirectory() { return stateDirectory() + "/eventlog"; }

EventLogStore::EventLogStore(const std::string& directory, size_t maxFileSize)
    : directory_(directory), maxFileSize_(maxFileSize) {}

// A log name for which stateFileName gives no file name is refused with EINVAL.
int EventLogStore::path(const std::string& log, std::string* path) const {
  std::string name = stateFileName(log, kSuffix);
  if (name.empty()) return EINVAL;
  *path = directory_ + "/" + name;
  return 0;
}

// Takes no lock, unlike update: the snapshot is the file's content as read here, and later changes
// do not show in it.
int EventLogStore::open(const std::string& log, std::unique_ptr<EventLogSnapshot>* snapshot) const {
  std::string file;
  int error = path(log, &file);
  if (error != 0) return error;
  std::string content;
  error = readRegularFile(file, maxFileSize_, &content);
  if (error != 0) return error;
  std::unique_ptr<EventLogSnapshot> opened(new EventLogSnapshot);
  if (!opened->parse(std::move(content))) return EBADMSG;
  *snapshot = std::move(opened);
  return 0;
}

// Runs one read-change-write cycle. A non-zero result from change abandons it before anything is
// written. The maxRecords argument counts only when the file is created here.
int EventLogStore::update(const std::string& log, bool create, uint32_t maxRecords,
                          const std::function<int(LogFile&)>& change) {
  std::string file;
  int error = path(log, &file);
  if (error != 0) return error;
  // Taken before the file is read and held until the return; otherwise two writers could start
  // from the same content and one change would be lost.
  StateLock lock(directory_, LOCK_EX);
  if (lock.error() != 0) return lock.error();

  LogFile content;
  std::string text;
  error = readRegularFile(file, maxFileSize_, &text);
  if (error == ENOENT) {
    if (!create) return ENOENT;
    // At least 1, because parse refuses a limit of 0.
    content.maxRecords = std::max<uint32_t>(maxRecords, 1);
  } else if (error != 0) {
    return error;
  } else if (!content.parse(text)) {
    return EBADMSG;
  }
  error = change(content);
  if (error != 0) return error;
  text = content.format();
  // Readers pass the same limit to readRegularFile, so a larger file is never written.
  if (text.size() > maxFileSize_) return EFBIG;
  // Cleared so that a failure which sets no errno is reported as EIO, not as some older error.
  errno = 0;
  // A link at the name is followed as the readers follow it.
  if (!writeFileAtomically(file, text, LastLink::kFollowed)) return errno != 0 ? errno : EIO;
  return 0;
}

int EventLogStore::createLog(const std::string& log, uint32_t maxRecords) {
  // The change does nothing: a new log gets its empty file, while an existing one keeps its
  // records and its own limit.
  return update(log, true, maxRecords, [](LogFile&) { return 0; });
}

int EventLogStore::removeLog(const std::string& log) {
  std::string file;
  int error = path(log, &file);
  if (error != 0) return error;
  // The same lock as in update, so a log is not removed in the middle of a writer's cycle.
  StateLock lock(directory_, LOCK_EX);
  if (lock.error() != 0) return lock.error();
  if (!removeFile(file)) return errno;
  return 0;
}

int EventLogStore::setMessage(const std::string& log, const std::string& source, uint32_t eventId,
                              const std::string& text) {
  // Replaces any earlier text for the pair. The log must exist: create is false, so a missing one
  // gives ENOENT.
  return update(log, false, 0, [&](LogFile& content) {
    content.messages[std::make_pair(source, eventId)] = text;
    return 0;
  });
}

int EventLogStore::append(const std::string& log, const EventLogRecord& record, uint32_t* number) {
  return appendRecords(log, std::vector<EventLogRecord>{record}, number);
}

int EventLogStore::append(const std::string& log, const std::vector<EventLogRecord>& records) {
  return appendRecords(log, records, nullptr);
}

int EventLogStore::appendRecords(const std::string& log, const std::vector<EventLogRecord>& records,
                                 uint32_t* lastNumber) {
  return update(log, false, 0, [&](LogFile& content) {
    // A record added behind damaged ones could never be read.
    if (!content.recordsInOrder) return EBADMSG;
    // Keeps next from wrapping to 0, which parse refuses. With next at 4294967290, five records
    // still fit and six give EOVERFLOW.
    if (records.size() > UINT32_MAX - content.next) return EOVERFLOW;
    for (const EventLogRecord& record : records) {
      // Overwritten in each round, so the caller ends up with the number of the last record.
      if (lastNumber != nullptr) *lastNumber = content.next;
      content.recordLines.push_back(formatRecordLine(content.next++, record));
    }
    while (content.recordLines.size() > content.maxRecords) content.recordLines.pop_front();
    // Older records make room for the new ones in a file at its size limit.
    size_t size = content.format().size();
    // Stops once only as many lines as were just added remain, so new records are not dropped for
    // size. If they alone are too large, update returns EFBIG.
    while (size > maxFileSize_ && content.recordLines.size() > records.size()) {
      // The extra one is the newline that format puts after each line.
      size -= content.recordLines.front().size() + 1;
      content.recordLines.pop_front();
    }
    return 0;
  });
}

int EventLogStore::clear(const std::string& log) {
  // Messages, other lines and the limit stay. As the records go and numbering restarts at 1, this
  // also makes a log with disordered records appendable again.
  return update(log, false, 0, [](LogFile& content) {
    content.recordLines.clear();
    content.next = 1;
    return 0;
  });
}

// Replaces %1 to %99 by the strings, counted from 1, and %% by a percent sign. With the strings
// "a" and "b", "%2 %%5 %3" gives "b %5 ", as a number without a string yields nothing.
std::string formatEventMessage(const std::string& text, const std::vector<std::string>& strings) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // A percent sign at the end, or before anything but another one or a digit 1 to 9, is literal;
    // so "%0" stays as it is.
    if (text[i] != '%' || (next != '%' && (next < '1' || next > '9'))) {
      out += text[i];
      continue;
    }
    ++i;
    if (next == '%') {
      out += '%';
      continue;
    }
    size_t index = static_cast<size_t>(next - '0');
    // A second digit always belongs to the number: "%10" is the tenth string, never the first
    // followed by a 0.
    if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      index = index * 10 + static_cast<size_t>(text[++i] - '0');
    }
    // The index is at least 1, because the first digit is never 0, so the subtraction cannot wrap.
    if (index <= strings.size()) out += strings[index - 1];
    // Checked after each insertion, so that many references to a long string cannot build a huge
    // text before the final cut.
    if (out.size() >= kMaxEventMessageLength) break;
  }
  if (out.size() > kMaxEventMessageLength) out.resize(kMaxEventMessageLength);
  return out;
}

}  // namespace platform
}  // namespace quorvanta
