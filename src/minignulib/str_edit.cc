// In-place editing of the plain string functions.
#include <cstring>
#include <string>

#include "minignulib/str.h"

namespace {

bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_operand_end(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

char* chomp_newlines(char* text) {
  if (text == nullptr) return text;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = 0;
  return text;
}

char* rtrim_blanks(char* text) { return rtrim_chars(text, " "); }
char* ltrim_blanks(char* text) { return ltrim_chars(text, " "); }
char* trim_blanks(char* text) { return ltrim_blanks(rtrim_blanks(text)); }

// The loop never hands strchr a zero byte, which it would find in every set, because the bytes
// before the length are all nonzero.
char* rtrim_chars(char* text, const char* set) {
  if (text == nullptr || set == nullptr || *set == 0) return text;
  size_t length = std::strlen(text);
  while (length > 0 && std::strchr(set, text[length - 1]) != nullptr) text[--length] = 0;
  return text;
}

char* ltrim_chars(char* text, const char* set) {
  if (text == nullptr || set == nullptr || *set == 0) return text;
  size_t skip = std::strspn(text, set);
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* strip_trailing_zeros(char* text) {
  if (text == nullptr || std::strchr(text, '.') == nullptr) return text;
  // Zeros go before the point, so "2.00" becomes "2." and then "2", while "1.50" stops at "1.5".
  // The check for a point above keeps "100" whole.
  rtrim_chars(text, "0");
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '.') text[length - 1] = 0;
  return text;
}

int normalize_signs(char* buffer, size_t size) {
  std::string text(buffer);
  // After a merge the inner loop moves past the new sign, so longer runs need another pass: "---"
  // becomes "+-", then "-".
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (is_sign(text[i]) && is_sign(text[i + 1])) {
        // Two equal signs make a plus and two different ones a minus, as in "5--3", which becomes
        // "5+3".
        text[i] = text[i] == text[i + 1] ? '+' : '-';
        text.erase(i + 1, 1);
        changed = true;
      }
    }
  }
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool after_operand = i > 0 && is_operand_end(text[i - 1]);
    if (c == '+' && !after_operand) continue;
    if (c == '-') {
      result += after_operand ? "+N" : "N";
      continue;
    }
    result += c;
  }
  // The result can outgrow the text, since "5-3" becomes "5+N3"; the comparison keeps a byte for
  // the terminator.
  if (result.size() >= size) return -1;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return 0;
}
