// Layout of a compiled regular expression, shared by the compiler and the
// matcher.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_INTERNAL_H_
#define QUORVANTA_MINIGNULIB_REGEXP_INTERNAL_H_

#include <cstdint>

#include "minignulib/regexp.h"

// A node is its kind, a 15-bit offset to the next node (high byte first; 0 =
// none; counted backward for kind kBack), then its operand.
enum RxKind : unsigned char {
  kEnd = 0,
  kTextStart = 1,
  kTextEnd = 2,
  kAny = 3,
  kAnyOf = 4,
  kAnyBut = 5,
  kBranch = 6,
  kBack = 7,
  kExact = 8,
  kNothing = 9,
  kStar = 10,
  kPlus = 11,
  kClass = 12,
  kWordStart = 13,
  kWordEnd = 14,
  kOpen = 20,  // operand: group number byte; 21..29 are groups 1..9
  kClose = 30,  // operand: group number byte; 31..39 are groups 1..9
};

constexpr unsigned char kRxMagic = 0x9C;
constexpr int kRxNodeSize = 3;
constexpr long kRxMaxProgram = 32766;
constexpr int kRxMaxGroups = 255;
constexpr int kRxClassCount = 13;

struct rx_program {
  int32_t slot_count;
  unsigned char start_char;  // every match begins with it; 0 = none
  unsigned char anchored;    // pattern begins with "^"
  const char* must;          // literal every match contains, or null
  int32_t must_length;
  // Bytes that can begin a match; valid when has_first_set (a match can
  // never be empty).
  unsigned char has_first_set;
  unsigned char first_set[32];
  // The same set as a string when it holds at most 16 bytes, else "".
  char first_chars[17];
  int32_t code_size;
  int32_t longest_set;  // bytes of the longest bracket set in the code
  // The code follows the header: magic byte, then the nodes.
};

inline unsigned char* rx_code(rx_program* p) {
  return reinterpret_cast<unsigned char*>(p) + sizeof(rx_program);
}
inline const unsigned char* rx_code(const rx_program* p) {
  return reinterpret_cast<const unsigned char*>(p) + sizeof(rx_program);
}

inline unsigned char rx_kind(const unsigned char* node) { return node[0]; }
inline const unsigned char* rx_operand(const unsigned char* node) { return node + kRxNodeSize; }
inline unsigned char* rx_operand(unsigned char* node) { return node + kRxNodeSize; }

inline const unsigned char* rx_next(const unsigned char* node) {
  int offset = ((node[1] & 0x7F) << 8) | node[2];
  if (offset == 0) return nullptr;
  return rx_kind(node) == kBack ? node - offset : node + offset;
}

inline bool rx_is_open(unsigned char kind) { return kind >= kOpen && kind <= kOpen + 9; }
inline bool rx_is_close(unsigned char kind) { return kind >= kClose && kind <= kClose + 9; }

// Group number of an open or close node.
inline int rx_group(const unsigned char* node) {
  int base = rx_is_open(rx_kind(node)) ? kOpen : kClose;
  int short_form = rx_kind(node) - base;
  return short_form != 0 ? short_form : rx_operand(node)[0];
}

inline bool rx_set_has(const unsigned char* bits, unsigned char c) {
  return (bits[c >> 3] >> (c & 7)) & 1;
}
inline void rx_set_add(unsigned char* bits, unsigned char c) {
  bits[c >> 3] = static_cast<unsigned char>(bits[c >> 3] | (1u << (c & 7)));
}

// True when byte `c` belongs to the class operand of a kClass node.
inline bool rx_in_class(signed char operand, unsigned char c) {
  if (operand < 0) return !rx_class_table[~operand](c);
  return rx_class_table[static_cast<int>(operand)](c) != 0;
}

// Steps that one search may take, whatever its text and pattern: a few per
// byte of the largest text searched (64 MiB), and at most about a second of
// work.
constexpr long long kRxStepBudget = 1LL << 28;

// Sets the budget of regexec's searches, process-wide (kRxStepBudget until
// set). For fuzzing, where every cut-off search takes its whole budget.
void rx_set_step_budget(long long steps);

// regexec with the given step budget; *steps_taken, when given, gets the
// steps that the search took (the budget when it was cut off).
int rx_exec(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
            long long step_budget, long long* steps_taken);

// Fills program->has_first_set and first_set from the compiled code.
void rx_compute_first_set(rx_program* program);

#endif  // QUORVANTA_MINIGNULIB_REGEXP_INTERNAL_H_
