// Small backtracking regular-expression engine.
//
// re_comp() compiles a pattern into one block, regexec() searches a text with
// it and reports byte offsets of the match and of its groups, and the regsub
// family builds a text from a template and the last match. Every error is also
// printed on standard error ("REGEXP ERROR: ...").
//
// The functions have C++ linkage: they never clash with the C library's
// regexec()/re_comp(), and this header does not include <regex.h>.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_H_
#define QUORVANTA_MINIGNULIB_REGEXP_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct rx_program;

// One match slot: byte offsets from the start of the searched text, end
// exclusive; both -1 when unset.
struct rx_slot {
  int32_t start;
  int32_t end;
};

// Result codes of re_comp (and texts of rx_error_text).
enum {
  RX_OK = 0,
  RX_INVALID_ARGUMENT = -1,
  RX_TOO_BIG = -2,
  RX_OUT_OF_MEMORY = -3,
  RX_PARENTHESES = -4,
  RX_RANGE = -5,
  RX_BRACKETS = -6,
  RX_QUANTIFIER = -7,
  RX_ESCAPE = -8,
  RX_INTERNAL = -99,
};

// Compiles `pattern`; on success stores the new program in *out and answers 0,
// else answers a negative code and stores nothing.
int re_comp(rx_program** out, const char* pattern);

// Searches `text`. Answers 1 on a match (slot 0 = leftmost match, slots 1..
// = groups that took part, each at its last occurrence on the winning path),
// 0 when there is none, -1 for a null or corrupted program or null text, -99
// on an internal fault, or when the search is cut off: the backtracking walk
// has a step budget that grows with the text's length, and a search that
// exceeds it goes over to a thread automaton with the same answers in linear
// time, which fails only when its fixed work budget (about a second of
// work) runs out, as it can with hundreds of live threads over a long text.
// Only the first `slot_count` slots are touched; `slots` may be null.
int regexec(const rx_program* program, const char* text, int slot_count, rx_slot* slots);

// The program's slot count (groups + 1), or -1.
int re_nsubexp(const rx_program* program);

void re_free(rx_program* program);

// Runs regexec with 10 slots (`slots` holds at least 10); on a match answers
// the size regsub needs, terminator included; otherwise regexec's result.
int regsub_size(const rx_program* program, const char* text, const char* tmpl, rx_slot* slots);

// Writes the substitution of `tmpl` into `dest` of `dest_size` bytes: "&" is
// the whole match, "\n" group n, "\\" and "\&" the character. Answers 1, -1 for
// a null argument, -2 when the result does not fit `dest_size`, -99 for a slot
// that runs past the end of `text`.
int regsub(const char* text, const char* tmpl, const rx_slot* slots, char* dest, size_t dest_size);

// regsub_size and regsub into a new block (release with rx_free) stored in
// *out, which is null on every failure. Answers 1, 0 for no match, or negative.
int regsub_alloc(const rx_program* program, const char* text, const char* tmpl, char** out);

// Copies the text of an error code into `buffer` (truncated, always
// terminated). `program` is not consulted.
void rx_error_text(int code, const rx_program* program, char* buffer, size_t buffer_length);

// Prints "REGEXP ERROR: <text>" on standard error.
void rx_report_error(const char* text);

// Character classes of the POSIX locale over the byte value; bytes 0x80 to
// 0xFF belong to none.
int rx_isalnum(int c);
int rx_isalpha(int c);
int rx_isblank(int c);
int rx_iscntrl(int c);
int rx_isdigit(int c);
int rx_isgraph(int c);
int rx_islower(int c);
int rx_isprint(int c);
int rx_ispunct(int c);
int rx_isspace(int c);
int rx_isupper(int c);
int rx_isxdigit(int c);
int rx_isword(int c);
int is_blank_char(int c);

typedef int (*rx_class_predicate)(int c);
// The class predicates in the order of the escape letters "mabcdglpnsuxw",
// followed by a null entry.
extern const rx_class_predicate rx_class_table[14];

void* rx_malloc(size_t size);
void rx_free(void* block);

// Searches that compile the pattern for each call.
//
// regex_find: the position in `text` where the first match of `pattern`
// begins, or null (no match, a matcher error, or a pattern that does not
// compile). *match_length, when given, gets the match length (0 otherwise);
// *compile_status, when given, gets re_comp's result; *search_status, when
// given, gets regexec's result (0 when the pattern did not compile), so a
// search cut off by its work budget (RX_INTERNAL) tells from no match.
const char* regex_find(const char* text, const char* pattern, int* match_length,
                       int* compile_status = nullptr, int* search_status = nullptr);

typedef const char* (*rx_search_function)(const char* text, const char* pattern, int* match_length);

// Include/exclude filter of one text: with a non-empty include pattern, its
// non-empty match (else ""); with a non-empty exclude pattern, "" when it
// matches the text, else the whole text. `search` defaults to regex_find.
std::string regex_extract(const std::string& text, const std::string& include,
                          const std::string& exclude, rx_search_function search = nullptr);

#endif  // QUORVANTA_MINIGNULIB_REGEXP_H_
