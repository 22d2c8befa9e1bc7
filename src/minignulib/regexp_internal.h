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
  // The longest literal every match contains, whatever the pattern starts
  // with (null when there is none, or more than one alternative): a search
  // over a text without it ends at once.
  const char* needle;
  int32_t needle_length;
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

// Whether a branch node offers a choice: its chain holds more than one
// alternative (else a walk enters its operand directly).
inline bool rx_has_choice(const unsigned char* branch) {
  const unsigned char* next = rx_next(branch);
  return next != nullptr && rx_kind(next) == kBranch;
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

// Whether a test node (text start or end, word start or end) holds at a
// position: at the text's start or after a character that is (not) a word
// character, before `next` (0 at the end). False for other kinds.
inline bool rx_test_holds(unsigned char kind, bool at_text_start, bool previous_is_word, unsigned char next) {
  switch (kind) {
    case kTextStart:
      return at_text_start;
    case kTextEnd:
      return next == 0;
    case kWordStart:
      return next != 0 && rx_isword(next) && (at_text_start || !previous_is_word);
    case kWordEnd:
      return !rx_isword(next);
    default:
      return false;
  }
}

// Adds to the 256-bit set `bits` the bytes that a node of one character
// accepts (never the text's end; for a literal run, its first character).
// False, adding nothing, for a node of another kind.
bool rx_add_single(const unsigned char* node, unsigned char* bits);

// The walk's step budget over a text of `length` bytes: a fixed part, for
// short texts, and a few steps per byte. A search whose walk runs out of it
// (or past its recursion limit) goes over to the thread automaton.
constexpr long long kRxWalkBaseSteps = 1LL << 16;
constexpr long long kRxWalkStepsPerByte = 1;
long long rx_walk_budget(size_t length);

// The work budget of a search once its first walk has run out of steps,
// whatever the text's length: about a second of work. It is shared by the
// automaton and by the walk's further steps; a search that exceeds it fails
// with RX_INTERNAL.
constexpr long long kRxWorkBudget = 1LL << 28;

// A backstop for a machine too loaded for the work budget to hold: a search
// that has run this long by the monotonic clock, checked every so many
// units of work, is cut off as if it had run out of work. A build with
// assertions (and sanitizers), whose work takes many times as long, has
// none (-1): its budget alone decides.
#ifdef NDEBUG
constexpr long long kRxWallLimitMs = 1500;
#else
constexpr long long kRxWallLimitMs = -1;
#endif

// Sets the work budget, process-wide (kRxWorkBudget until set). For
// fuzzing, where every cut-off search takes its whole budget.
void rx_set_work_budget(long long units);

// The limits of one search (rx_search).
struct RxSearchLimits {
  // Steps of the first walk.
  long long walk_steps;
  // The work budget after the first walk.
  long long work_budget;
  // When the automaton's cache keeps missing, the walk goes on from where it
  // stopped, with walk_steps and this many steps a byte of the text more,
  // out of the work budget.
  long long further_walk_steps_per_byte;
  // Memory of the automaton's states and transitions.
  size_t state_memory;
};

// regexec's limits over a text of `length` bytes.
RxSearchLimits rx_default_limits(size_t length);

// regexec under the given limits: the walk with limits.walk_steps; when it
// runs out of them, the automaton, which hands back to the walk (given more
// steps, see RxSearchLimits) when its cache keeps missing; when that walk
// too runs out of steps, the automaton without hand-back, with what is left
// of the budget. Each begins its attempts where the walk before it stopped.
int rx_search(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
              const RxSearchLimits& limits);

// The backtracking walk alone, with the given step budget: regexec's answer
// when it ends inside it. When it runs out of steps or past its recursion
// limit it answers RX_INTERNAL, prints nothing and sets *cut_off (when
// given). *steps_taken, when given, gets the steps it took.
int rx_walk(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
            long long step_budget, bool* cut_off, long long* steps_taken);

// The thread automaton alone, with the given work budget: regexec's answer,
// or RX_INTERNAL ("match step limit exceeded") when it goes over the budget.
// *work_taken, when given, gets the work it took.
int rx_run_automaton(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
                     long long work_budget, long long* work_taken);

// Fills program->has_first_set and first_set from the compiled code.
void rx_compute_first_set(rx_program* program);

#endif  // QUORVANTA_MINIGNULIB_REGEXP_INTERNAL_H_
