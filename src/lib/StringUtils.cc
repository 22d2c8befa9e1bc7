/*
 * Trims, splits, compares and converts byte strings without keeping any state. The splitters share
 * one loop that takes the trimming function as a parameter, and the stream-based conversions share
 * one reader. Inputs are left unchanged: results come back as new values or are appended to the
 * caller's list, which is not cleared first. Bytes are judged singly, so multi-byte characters get
 * no special treatment.
 */
#include "lib/StringUtils.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace quorvanta {

namespace {

bool isTrimmedByte(unsigned char c) { return c <= 32 || c >= 127; }
// Unlike the trimming test above, this one lets 30, 31 and the blank (32) through.
bool isControlByte(unsigned char c) { return c <= 29 || c >= 127; }

template <typename T>
T readNumber(const std::string& text) {
  std::istringstream in(text);
  T value = T();
  // Returns T() explicitly because a failed read may leave another value behind: an overflowing
  // number stores the type's limit. "12 rows" gives 12, while "abc" and an int text of 99999999999
  // give 0.
  if (!(in >> value)) return T();
  return value;
}

template <typename Trim>
void splitWith(const std::string& text, std::vector<std::string>& list, char separator,
               Trim trim) {
  std::string::size_type pos = 0;
  // Empty pieces between separators are kept, but a separator at the very end adds none: "a,,b,"
  // gives "a", "" and "b". Empty text appends nothing.
  while (pos < text.size()) {
    std::string::size_type end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    list.push_back(trim(text.substr(pos, end - pos)));
    pos = end + 1;
  }
}

}  // namespace

std::string trimSpaces(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::string::size_type last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string rtrimSpaces(const std::string& text) {
  std::string::size_type last = text.find_last_not_of(' ');
  if (last == std::string::npos) return "";
  return text.substr(0, last + 1);
}

std::string ltrimSpaces(const std::string& text) {
  // Stops before the last character, so three blanks become one blank, where trimSpaces would
  // return an empty text. Writing first + 1 avoids the unsigned wrap that size() - 1 would have on
  // empty text.
  std::string::size_type first = 0;
  while (first + 1 < text.size() && text[first] == ' ') ++first;
  return text.substr(first);
}

std::string rtrimWhitespace(const std::string& text) {
  std::string::size_type end = text.size();
  while (end > 0 && isTrimmedByte(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(0, end);
}

std::string rtrimControlBytes(const std::string& text) {
  std::string::size_type end = text.size();
  while (end > 0) {
    // The cast matters where char is signed: bytes 128-255 would be negative there, pass as 32 or
    // less and be cut off.
    const unsigned char c = static_cast<unsigned char>(text[end - 1]);
    if (c > 32 && c != 127) break;
    --end;
  }
  return text.substr(0, end);
}

std::string removeControlChars(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (!isControlByte(static_cast<unsigned char>(c))) result += c;
  }
  return result;
}

// Returns what lies between the first two quotes and drops anything after the second. Text that
// does not begin with a quote, or has no second one, comes back whole.
std::string unquote(const std::string& text) {
  if (text.empty() || text[0] != '"') return text;
  std::string::size_type second = text.find('"', 1);
  if (second == std::string::npos) return text;
  return text.substr(1, second - 1);
}

void splitTrimmed(const std::string& text, std::vector<std::string>& list, char separator) {
  splitWith(text, list, separator, trimSpaces);
}

void splitLeftTrimmed(const std::string& text, std::vector<std::string>& list,
                      char separator) {
  splitWith(text, list, separator, ltrimSpaces);
}

// Splits at the last comma, provided the last marker comes after it. With marker "z", "x,y,z=1)"
// gives "x,y" and "z=1", whereas "z,1" stays one piece.
void splitLastArgument(const std::string& text, std::vector<std::string>& list,
                       const std::string& marker, char /*separator*/) {
  if (text.empty()) return;
  std::string::size_type lastMarker = text.rfind(marker);
  std::string::size_type lastComma = text.rfind(',');
  if (lastMarker == std::string::npos || lastComma == std::string::npos ||
      lastComma >= lastMarker) {
    list.push_back(trimSpaces(text));
    return;
  }
  list.push_back(trimSpaces(text.substr(0, lastComma)));
  // The last piece ends at a closing parenthesis that follows the comma.
  std::string::size_type close = text.rfind(')');
  std::string::size_type length =
      (close == std::string::npos || close < lastComma) ? std::string::npos
                                                        : close - lastComma - 1;
  list.push_back(trimSpaces(text.substr(lastComma + 1, length)));
}

bool startsWith(const std::string& text, const std::string& prefix) {
  // compare clamps the range to the text's length, so a text shorter than the prefix simply
  // differs; an empty prefix matches everything.
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

unsigned stringToUnsigned(const std::string& text) { return readNumber<unsigned>(text); }
int stringToInt(const std::string& text) { return readNumber<int>(text); }
double stringToDouble(const std::string& text) { return readNumber<double>(text); }

uint16_t stringToPort(const std::string& text) {
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Reducing at every digit keeps the product far below the 32-bit limit without changing the
    // final remainder: "70000" reaches 7000, then 70000 % 65536 = 4464. Leading blanks are not
    // skipped, so " 80" gives 0.
    port = (port * 10 + static_cast<uint32_t>(c - '0')) % 65536;
  }
  return static_cast<uint16_t>(port);
}

std::string toString(const int& value) {
  char buffer[512];
  snprintf(buffer, sizeof(buffer), "%d", value);
  return buffer;
}

std::string baseName(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // A path ending in '/' gives an empty name; a backslash does not count as a separator.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quorvanta
