// Field extraction and hexadecimal conversion of the plain string functions.
#include <cstring>

#include "minignulib/str.h"

namespace {

// Parses the comma-separated field at `p`, copying at most `room` of its
// characters to `out` (when given); answers the position of the comma or
// terminator that ends it.
const char* csv_field(const char* p, char* out, int room) {
  // Counts the characters beyond `room` too; the terminator is then put at the smaller of the two,
  // so `out` needs room + 1 bytes.
  int written = 0;
  auto emit = [&](char c) {
    if (out != nullptr && written < room) out[written] = c;
    ++written;
  };
  while (*p == ' ') ++p;
  if (*p == '"') {
    for (++p; *p != 0 && *p != '"'; ++p) {
      if (*p == '\\' && p[1] == '"') ++p;
      emit(*p);
    }
    if (*p == '"') ++p;
  }
  // Text between a closing quote and the comma still belongs to the field: "a,b"c gives a,bc.
  // Blanks are skipped only at the front.
  for (; *p != 0 && *p != ','; ++p) emit(*p);
  if (out != nullptr) out[written < room ? written : room] = 0;
  return p;
}

}  // namespace

int char_index_of(const char* text, int c) {
  // strchr would find the terminator for a zero character, so zero is answered as absent.
  if (text == nullptr || c == 0) return -1;
  const char* hit = std::strchr(text, c);
  return hit != nullptr ? static_cast<int>(hit - text) : -1;
}

int nth_field(const char* source, char* destination, size_t destination_size, int n, char separator) {
  if (source == nullptr || n < 0) return -1;
  const char* field = source;
  for (int i = 0; i < n; ++i) {
    field = std::strchr(field, separator);
    // For a zero separator strchr answers the terminator, and stepping past it would leave the
    // text; only field 0, the whole text, exists then.
    if (field == nullptr || separator == 0) return -1;
    ++field;
  }
  const char* end = std::strchr(field, separator);
  size_t length = end != nullptr && separator != 0 ? static_cast<size_t>(end - field) : std::strlen(field);
  if (length == 0) return -1;
  if (length >= destination_size) return -2;
  std::memcpy(destination, field, length);
  destination[length] = 0;
  return 0;
}

const char* copy_until_separator(const char* text, char** block, int* capacity, char separator) {
  const char* end = separator != 0 ? std::strchr(text, separator) : nullptr;
  size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
  if (length + 1 > static_cast<size_t>(*capacity)) {
    // Doubling leaves space for later, longer fields: length 10 asks for 20 bytes. For an empty
    // field doubling gives 0, so length + 1 takes over.
    size_t grown = 2 * length > length + 1 ? 2 * length : length + 1;
    *block = static_cast<char*>(xrealloc_retry(*block, grown));
    *capacity = static_cast<int>(grown);
  }
  std::memcpy(*block, text, length);
  (*block)[length] = 0;
  return end != nullptr ? end + 1 : nullptr;
}

// Every comma that ends a field opens another, even an empty one: "" has one field and "a," has
// two.
int csv_field_count(const char* text) {
  if (text == nullptr) return 0;
  int count = 1;
  for (const char* p = csv_field(text, nullptr, 0); *p == ','; p = csv_field(p + 1, nullptr, 0)) ++count;
  return count;
}

int csv_field_get(const char* text, int n, char* destination, int length) {
  if (length < 0) length = 0;
  // Set before any return, so the destination holds an empty text even when the field is absent.
  destination[0] = 0;
  if (n < 1) return 0;
  if (text == nullptr) return n > 1 ? 1 : 0;
  const char* p = text;
  for (int field = 1; field < n; ++field) {
    p = csv_field(p, nullptr, 0);
    if (*p != ',') return 1;
    ++p;
  }
  csv_field(p, destination, length);
  return 0;
}

// The mask lets bin_to_hex pass a whole byte for its low digit: 0x4a gives 'a'.
char nibble_to_hex(int value) { return "0123456789abcdef"[value & 0xF]; }

int hex_to_nibble(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

char* bin_to_hex(const unsigned char* bytes, int count, char** block, int* capacity) {
  if (count < 0) count = 0;
  int needed = 2 * count + 1;
  if (*capacity < needed) {
    *block = static_cast<char*>(xrealloc_retry(*block, static_cast<size_t>(needed)));
    *capacity = needed;
  }
  char* out = *block;
  for (int i = 0; i < count; ++i) {
    *out++ = nibble_to_hex(bytes[i] >> 4);
    *out++ = nibble_to_hex(bytes[i]);
  }
  *out = 0;
  return out;
}

// Byte k is written only after digits 2k and 2k + 1 are read, so no unread digit is overwritten.
// "4a6g" gives one byte, 0x4a; a single digit left at the end is ignored, and upper-case digits
// stop the conversion.
int hex_to_bin(char* text) {
  int count = 0;
  for (const char* p = text; p[0] != 0 && p[1] != 0; p += 2) {
    int high = hex_to_nibble(p[0]);
    int low = hex_to_nibble(p[1]);
    if (high < 0 || low < 0) break;
    text[count++] = static_cast<char>(high << 4 | low);
  }
  text[count] = 0;
  return count;
}
