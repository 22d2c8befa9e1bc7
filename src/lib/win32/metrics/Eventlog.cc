/*
 * Opens one event log as a snapshot and turns its stored records into EventRecord values. open()
 * has to succeed before readRecord() can deliver anything, and it takes the count and the oldest
 * number from the snapshot once, for the getters. readRecord() copies the plain fields, resolves
 * the account to names and formats the message, and its three-way result tells the caller whether
 * to go on. sidToText() stands apart and uses no object state.
 */
#include "lib/win32/metrics/Eventlog.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "lib/LogManager.h"
#include "lib/win32/WinApp.h"

namespace quorvanta {

namespace {

const size_t kMaxInsertionStrings = 64;
const uint32_t kNormalTimestamp = 100000;
const char kUnknownAccount[] = "N/A";

// Sets user and domain as a pair: an empty account, a text that does not parse or a failed lookup
// gives "N/A" for both.
void readAccount(const std::string& account, EventRecord* record) {
  platform::SecurityId sid;
  if (!account.empty() && platform::parseSecurityId(account, &sid) &&
      platform::lookupAccount(sid, &record->user, &record->domain)) {
    return;
  }
  record->user = kUnknownAccount;
  record->domain = kUnknownAccount;
}

}  // namespace

Eventlog::Eventlog() : Eventlog("default") {}

Eventlog::Eventlog(const std::string& logName)
    : logName_(logName), recordCount_(0), oldestRecord_(0), missing_(false) {}

// The snapshot has a single owner and cannot be shared, so a copy starts with zero counts and
// needs its own open().
Eventlog::Eventlog(const Eventlog& other) : Eventlog(other.logName_) {}

Eventlog::~Eventlog() { close(); }

bool Eventlog::open() {
  close();
  platform::EventLogStore store;
  std::unique_ptr<platform::EventLogSnapshot> snapshot;
  int error = store.open(logName_, &snapshot);
  // Set at each attempt, so a later success or another kind of failure clears an earlier true.
  missing_ = error == ENOENT;
  if (error == ENOENT) {
    QV_LOG_WARN("Missed eventlog " << logName_ << " error number: " << error);
    return false;
  }
  if (error != 0) {
    QV_LOG_INFO("Can't open eventlog " << logName_ << "; "
                                       << getSystemErrorText(static_cast<uint32_t>(error)));
    return false;
  }
  handle_ = std::move(snapshot);
  recordCount_ = handle_->count();
  oldestRecord_ = handle_->oldest();
  return true;
}

void Eventlog::close() { handle_.reset(); }

int Eventlog::readRecord(uint32_t number, EventRecord* record) {
  platform::EventLogRecord stored;
  // Without a snapshot the read counts as EBADF and takes the normal failure path instead of using
  // a null handle.
  int error = handle_ ? handle_->read(number, &stored) : EBADF;
  if (error != 0) {
    QV_LOG_ERROR("Failed to read eventlog " << logName_ << "; error(" << error << ") "
                                            << getSystemErrorText(static_cast<uint32_t>(error)));
    return platform::isEventLogCorrupt(error) ? -1 : 0;
  }
  record->type = stored.type;
  // For example 0xC0000007 becomes 7; the message lookup below still uses the full identifier.
  record->eventId = stored.eventId & 0xFFFF;
  record->timeGenerated = stored.timeGenerated;
  if (record->timeGenerated < kNormalTimestamp) QV_LOG_WARN(">>>>>>>> TIMESTAMP is not normal.");
  record->category = stored.category;
  record->source = stored.source;
  record->computer = stored.computer;
  readAccount(stored.account, record);
  QV_LOG_DEBUG("Event id=" << record->eventId << " type=" << record->type
                           << " time=" << record->timeGenerated << " source=" << record->source
                           << " computer=" << record->computer << " domain=" << record->domain
                           << " user=" << record->user);

  // Cleared first because the caller may pass a record that was used before.
  record->message.clear();
  std::string text;
  if (!logName_.empty() && handle_->message(stored.source, stored.eventId, &text)) {
    // Strings past the 64th are dropped before formatting.
    if (stored.strings.size() > kMaxInsertionStrings) stored.strings.resize(kMaxInsertionStrings);
    record->message = platform::formatEventMessage(text, stored.strings);
  }
  return 1;
}

bool Eventlog::sidToText(const platform::SecurityId& sid, char* text, uint32_t* length) {
  if (!sid.isValid()) {
    errno = EINVAL;
    return false;
  }
  // A sub-authority takes at most a dash and ten digits, so 12 each is enough; "S-1-5-18" has one
  // and asks for 28 + 12 = 40.
  const uint32_t needed = 28 + 12 * static_cast<uint32_t>(sid.subAuthorityCount);
  if (*length < needed) {
    *length = needed;
    errno = ERANGE;
    return false;
  }
  const uint8_t* a = sid.authority;
  int written;
  // With one of the top two bytes set the value exceeds 32 bits and is written as hex; otherwise
  // the bytes 0,0,0,0,0,5 give the decimal "5".
  if (a[0] != 0 || a[1] != 0) {
    written = snprintf(text, *length, "S-%u-0x%02x%02x%02x%02x%02x%02x", sid.revision, a[0], a[1],
                       a[2], a[3], a[4], a[5]);
  } else {
    unsigned long value = (static_cast<unsigned long>(a[2]) << 24) |
                          (static_cast<unsigned long>(a[3]) << 16) |
                          (static_cast<unsigned long>(a[4]) << 8) | a[5];
    written = snprintf(text, *length, "S-%u-%lu", sid.revision, value);
  }
  for (uint8_t k = 0; k < sid.subAuthorityCount; ++k) {
    written += snprintf(text + written, *length - static_cast<uint32_t>(written), "-%lu",
                        static_cast<unsigned long>(sid.subAuthorities[k]));
  }
  return true;
}

}  // namespace quorvanta
