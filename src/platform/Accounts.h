#ifndef QUORVANTA_PLATFORM_ACCOUNTS_H_
#define QUORVANTA_PLATFORM_ACCOUNTS_H_

#include <cstdint>
#include <string>

namespace quorvanta {
namespace platform {

// A security identifier: revision, 48-bit identifier authority (big-endian
// bytes) and up to 15 sub-authorities.
struct SecurityId {
  static const int kMaxSubAuthorities = 15;

  uint8_t revision = 1;
  uint8_t subAuthorityCount = 0;
  uint8_t authority[6] = {0, 0, 0, 0, 0, 0};
  uint32_t subAuthorities[kMaxSubAuthorities] = {};

  // Revision 1 and at most 15 sub-authorities.
  bool isValid() const { return revision == 1 && subAuthorityCount <= kMaxSubAuthorities; }
};

// Reads the textual form "S-1-<authority>-<sub>..." (authority in decimal,
// or "0x" and twelve hexadecimal digits); false for anything else.
bool parseSecurityId(const std::string& text, SecurityId* sid);

// The account that a security identifier stands for. Linux accounts are the
// identifiers S-1-22-1-<uid> (domain "Unix User"), found in the system's
// user database. False when there is no such account.
bool lookupAccount(const SecurityId& sid, std::string* user, std::string* domain);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ACCOUNTS_H_
