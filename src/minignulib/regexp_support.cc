// Character classes, error texts and allocation of the regular-expression
// engine.
#include <cstdio>
#include <cstdlib>

#include "minignulib/regexp_internal.h"

namespace {

// Reduces the argument to its low 8 bits, so a negative char is classified like its unsigned byte:
// -23 becomes 233. The predicates compare with ASCII ranges and ignore the locale, so bytes from
// 128 up belong to none of the classes.
unsigned char as_byte(int c) { return static_cast<unsigned char>(c); }

}  // namespace

int is_blank_char(int c) { return as_byte(c) == '\t' || as_byte(c) == ' '; }
int rx_isblank(int c) { return is_blank_char(c); }
int rx_isupper(int c) { return as_byte(c) >= 'A' && as_byte(c) <= 'Z'; }
int rx_islower(int c) { return as_byte(c) >= 'a' && as_byte(c) <= 'z'; }
int rx_isalpha(int c) { return rx_isupper(c) || rx_islower(c); }
int rx_isdigit(int c) { return as_byte(c) >= '0' && as_byte(c) <= '9'; }
int rx_isalnum(int c) { return rx_isalpha(c) || rx_isdigit(c); }
int rx_iscntrl(int c) { return as_byte(c) < 32 || as_byte(c) == 127; }
// Space (32) is left out here but accepted by rx_isprint, which otherwise covers the same range.
int rx_isgraph(int c) { return as_byte(c) > 32 && as_byte(c) < 127; }
int rx_isprint(int c) { return as_byte(c) >= 32 && as_byte(c) < 127; }
int rx_ispunct(int c) { return rx_isgraph(c) && !rx_isalnum(c); }
// The range from tab to carriage return is 9 to 13, and so takes in newline, vertical tab and form
// feed.
int rx_isspace(int c) { return as_byte(c) == ' ' || (as_byte(c) >= '\t' && as_byte(c) <= '\r'); }
int rx_isxdigit(int c) {
  unsigned char b = as_byte(c);
  return rx_isdigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
int rx_isword(int c) { return rx_isalnum(c) || as_byte(c) == '_'; }

// The order is part of the compiled form: a class node's operand is an index into this table, or
// its bitwise complement for a negated class. Index 0 negated is thus -1, which stays distinct
// from 0. Moving an entry changes what such operands mean; the null entry ends the list.
const rx_class_predicate rx_class_table[14] = {
    rx_isalnum, rx_isalpha, rx_isblank, rx_iscntrl, rx_isdigit, rx_isgraph,  rx_islower,
    rx_isprint, rx_ispunct, rx_isspace, rx_isupper, rx_isxdigit, rx_isword, nullptr,
};

// Codes from 0 up that are not listed read as no error, while unlisted negative ones are printed
// in hex. The text is cut to fit the buffer and stays terminated.
void rx_error_text(int code, const rx_program* /*program*/, char* buffer, size_t buffer_length) {
  if (buffer == nullptr || buffer_length == 0) return;
  const char* text = nullptr;
  switch (code) {
    case RX_INVALID_ARGUMENT: text = "invalid argument"; break;
    case RX_TOO_BIG: text = "regular expression too big"; break;
    case RX_OUT_OF_MEMORY: text = "out of memory"; break;
    case RX_PARENTHESES: text = "parenteses () not balanced"; break;
    case RX_RANGE: text = "invalid character range"; break;
    case RX_BRACKETS: text = "brackets [] not balanced"; break;
    case RX_QUANTIFIER: text = "quantifier operator invalid"; break;
    case RX_ESCAPE: text = "invalid escape \\ sequence"; break;
    case RX_INTERNAL: text = "internal error!"; break;
    default:
      if (code >= 0) text = "no errors detected";
      break;
  }
  // Declared outside the block that fills it, because text may still point here at the final copy.
  char unknown[80];
  if (text == nullptr) {
    std::snprintf(unknown, sizeof(unknown), "unknown error code (0x%x)!", static_cast<unsigned>(code));
    text = unknown;
  }
  std::snprintf(buffer, buffer_length, "%s", text);
}

void rx_report_error(const char* text) { std::fprintf(stderr, "REGEXP ERROR: %s\n", text); }

// Blocks from here must be released with rx_free, so that the pair can be replaced together.
void* rx_malloc(size_t size) { return std::malloc(size); }

void rx_free(void* block) { std::free(block); }
