/*
 * Turns the text of a security identifier into its binary form, and maps identifiers of Unix users
 * to account names. Parsing goes left to right with a shared position that each reader advances
 * past what it used. The lookup takes the last sub-authority as the user id and asks accountName()
 * for the name.
 */
#include "platform/Accounts.h"

#include "platform/HexDigits.h"
#include "platform/ProcessAccounts.h"

namespace quorvanta {
namespace platform {

namespace {

const uint32_t kUnixUserAuthority = 22;
const uint32_t kUnixUserKind = 1;
const char kUnixUserDomain[] = "Unix User";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most max, read from *position up to the next '-'.
bool readDecimal(const std::string& text, size_t* position, uint64_t max, uint64_t* value) {
  size_t start = *position;
  *value = 0;
  while (*position < text.size() && isDigit(text[*position])) {
    *value = *value * 10 + static_cast<uint64_t>(text[*position] - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however many digits follow.
    if (*value > max) return false;
    ++*position;
  }
  return *position > start;
}

bool readAuthority(const std::string& text, size_t* position, uint8_t authority[6]) {
  if (text.compare(*position, 2, "0x") == 0) {
    // The prefix and twelve digits take 14 characters, two digits for each of the six bytes.
    if (text.size() < *position + 14) return false;
    for (int k = 0; k < 6; ++k) {
      int high = hexDigitValue(text[*position + 2 + 2 * k]);
      int low = hexDigitValue(text[*position + 3 + 2 * k]);
      if (high < 0 || low < 0) return false;
      authority[k] = static_cast<uint8_t>(high * 16 + low);
    }
    *position += 14;
    return true;
  }
  uint64_t value = 0;
  if (!readDecimal(text, position, 0xFFFFFFFFu, &value)) return false;
  // Fills from the last byte backwards: 22 becomes five zero bytes and 0x16, the same as
  // 0x000000000016.
  for (int k = 5; k >= 0; --k, value >>= 8) authority[k] = static_cast<uint8_t>(value);
  return true;
}

uint64_t authorityValue(const SecurityId& sid) {
  uint64_t value = 0;
  for (uint8_t byte : sid.authority) value = (value << 8) | byte;
  return value;
}

}  // namespace

bool parseSecurityId(const std::string& text, SecurityId* sid) {
  SecurityId parsed;
  if (text.compare(0, 4, "S-1-") != 0) return false;
  size_t position = 4;
  if (!readAuthority(text, &position, parsed.authority)) return false;
  while (position < text.size()) {
    // The count is checked before the store below, so a sixteenth sub-authority is refused instead
    // of written past the array. The caller's `sid` changes only when the whole text was read.
    if (text[position] != '-' || parsed.subAuthorityCount == SecurityId::kMaxSubAuthorities) {
      return false;
    }
    ++position;
    uint64_t value = 0;
    if (!readDecimal(text, &position, 0xFFFFFFFFu, &value)) return false;
    parsed.subAuthorities[parsed.subAuthorityCount++] = static_cast<uint32_t>(value);
  }
  *sid = parsed;
  return true;
}

bool lookupAccount(const SecurityId& sid, std::string* user, std::string* domain) {
  if (!sid.isValid() || authorityValue(sid) != kUnixUserAuthority || sid.subAuthorityCount != 2 ||
      sid.subAuthorities[0] != kUnixUserKind) {
    return false;
  }
  if (!accountName(static_cast<uid_t>(sid.subAuthorities[1]), user)) return false;
  *domain = kUnixUserDomain;
  return true;
}

}  // namespace platform
}  // namespace quorvanta
