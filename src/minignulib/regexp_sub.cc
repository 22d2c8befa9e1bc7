// Substitution of a template with the groups of the last match.
#include <cstring>

#include "minignulib/regexp_internal.h"

namespace {

// A template names a group with one digit, so \0 to \9 need ten slots; slot arrays passed to
// substitute must hold that many.
constexpr int kSubstituteSlots = 10;

// Appends the text of each template element to `out` (or only counts it when
// `out` is null). Answers the length, or -99 for a slot past the text's end.
long substitute(const char* text, size_t text_length, const char* tmpl, const rx_slot* slots, char* out) {
  long length = 0;
  for (const char* p = tmpl; *p != 0; ++p) {
    char c = *p;
    int group = -1;
    if (c == '&') {
      group = 0;
    } else if (c == '\\' && p[1] >= '0' && p[1] <= '9') {
      group = *++p - '0';
    } else if (c == '\\' && (p[1] == '\\' || p[1] == '&')) {
      // An escaped backslash or ampersand yields the second character as plain text. A backslash
      // before anything else, the template's end included, is copied as it stands.
      c = *++p;
    }
    if (group < 0) {
      if (out != nullptr) out[length] = c;
      ++length;
      continue;
    }
    const rx_slot& slot = slots[group];
    // A group that took no part in the match, or matched nothing, adds no text.
    if (slot.start < 0 || slot.end <= slot.start) continue;
    // The slots may have been filled from another, longer text. Checking the end is enough, as the
    // start was just found to lie below it.
    if (static_cast<size_t>(slot.end) > text_length) {
      rx_report_error("damaged match string");
      return RX_INTERNAL;
    }
    long part = slot.end - slot.start;
    if (out != nullptr) std::memcpy(out + length, text + slot.start, part);
    length += part;
  }
  return length;
}

bool bad_program(const rx_program* program) {
  if (rx_code(program)[0] == kRxMagic) return false;
  rx_report_error("damaged regexp");
  return true;
}

}  // namespace

// Answers the bytes needed with the terminating zero, so a match gives at least 1 and 0 is left to
// mean no match. With template "<&>" and the match "abc", the length is 5 and the answer 6. The
// slots are filled for a later regsub over the same text.
int regsub_size(const rx_program* program, const char* text, const char* tmpl, rx_slot* slots) {
  if (program == nullptr || text == nullptr || tmpl == nullptr || slots == nullptr) {
    rx_report_error("NULL parameter to regsub");
    return -1;
  }
  if (bad_program(program)) return -1;
  int result = regexec(program, text, kSubstituteSlots, slots);
  if (result != 1) return result;
  long length = substitute(text, std::strlen(text), tmpl, slots, nullptr);
  return length < 0 ? static_cast<int>(length) : static_cast<int>(length + 1);
}

int regsub(const char* text, const char* tmpl, const rx_slot* slots, char* dest, size_t dest_size) {
  if (text == nullptr || tmpl == nullptr || slots == nullptr || dest == nullptr) {
    rx_report_error("NULL parameter to regsub");
    return -1;
  }
  size_t text_length = std::strlen(text);
  // A counting pass comes first, so that a result that does not fit is found before any of it is
  // written.
  long length = substitute(text, text_length, tmpl, slots, nullptr);
  if (length < 0) return static_cast<int>(length);
  // Equality fails too, because the terminator needs a byte: length 5 needs a dest_size of 6.
  if (static_cast<size_t>(length) >= dest_size) {
    rx_report_error("substitute destination too small");
    if (dest_size > 0) dest[0] = 0;
    return -2;
  }
  substitute(text, text_length, tmpl, slots, dest);
  dest[length] = 0;
  return 1;
}

// The output is set to null at once and stays so on no match or failure. On success the caller
// owns the block, which comes from rx_malloc and so has to go back through rx_free.
int regsub_alloc(const rx_program* program, const char* text, const char* tmpl, char** out) {
  if (out != nullptr) *out = nullptr;
  if (program == nullptr || text == nullptr || tmpl == nullptr || out == nullptr) {
    rx_report_error("NULL parameter to regsub");
    return -1;
  }
  rx_slot slots[kSubstituteSlots];
  int size = regsub_size(program, text, tmpl, slots);
  if (size <= 0) return size;
  char* block = static_cast<char*>(rx_malloc(static_cast<size_t>(size)));
  if (block == nullptr) {
    rx_report_error("out of memory allocating substitute destination");
    return -3;
  }
  int result = regsub(text, tmpl, slots, block, static_cast<size_t>(size));
  if (result != 1) {
    rx_free(block);
    return result;
  }
  *out = block;
  return 1;
}
