// Plain functions over zero-terminated byte strings. Allocating functions
// return blocks of malloc() that the caller releases with free(); functions
// that take an "old" string release it themselves. Exhausted memory ends the
// process with exit code -1 after ten allocation attempts.
#ifndef QUORVANTA_MINIGNULIB_STR_H_
#define QUORVANTA_MINIGNULIB_STR_H_

#include <cstdarg>
#include <cstddef>

#define QV_PRINTF_FORMAT(format_index, first_value) __attribute__((format(printf, format_index, first_value)))

// Allocation: max(size, 1) bytes, up to 10 attempts, then exit(-1).
void* xalloc_retry(const char* file, int line, void* previous, size_t size);
void* xrealloc_retry(void* block, size_t size);

// Formats into `buffer` of `size` bytes, always terminated, cut to size - 1
// characters; answers the number of characters stored.
int bounded_snprintf(char* buffer, size_t size, const char* format, ...) QV_PRINTF_FORMAT(3, 4);
int bounded_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

// Appends at most max_length - 1 formatted characters at *used of the growable
// buffer (*block, *capacity), growing it by 2 * max_length when *used +
// max_length reaches the capacity; answers the new *used.
int buffer_append_format(char** block, int* capacity, int* used, int max_length, const char* format, ...)
    QV_PRINTF_FORMAT(5, 6);

// Formats into a new block; `old` (may be null, may be one of the values) is
// released afterwards.
char* alloc_vsprintf(char* old, const char* format, va_list args);
char* alloc_sprintf(char* old, const char* format, ...) QV_PRINTF_FORMAT(2, 3);

// `old` followed by `text` in a new block; `old` is released.
char* append_and_free(char* old, const char* text);
char* append_format(char* old, const char* format, ...) QV_PRINTF_FORMAT(2, 3);

// A new block: `text` with every non-overlapping `search` replaced.
char* replace_all_substrings(const char* text, const char* search, const char* replacement);

// In-place editing; each answers the string it was given.
char* chomp_newlines(char* text);
char* rtrim_blanks(char* text);
char* ltrim_blanks(char* text);
char* trim_blanks(char* text);
char* rtrim_chars(char* text, const char* set);
char* ltrim_chars(char* text, const char* set);
char* strip_trailing_zeros(char* text);

// Rewrites the signs of an arithmetic text in `buffer` of `size` bytes: runs
// of signs collapse, a minus between operands becomes "+N", a unary minus "N",
// a leading or unary plus goes. Answers 0, or -1 (buffer unchanged) when the
// result does not fit.
int normalize_signs(char* buffer, size_t size);

// strlcpy/strlcat-style copies: answer the length the full text would have.
size_t bounded_copy(char* destination, const char* source, size_t size);
size_t bounded_append(char* destination, const char* source, size_t size);

// Index of the first `c` in `text`, -1 when absent.
int char_index_of(const char* text, int c);

// Copies field n (from 0) of `source`, fields separated by `separator`, into
// `destination` of `destination_size` bytes. Answers 0, -1 when the field is
// empty or absent, -2 when it does not fit; the destination is untouched on
// failure.
int nth_field(const char* source, char* destination, size_t destination_size, int n, char separator);

// Copies `text` up to the first `separator` into the growable buffer; answers
// the rest after the separator, or null when there is none.
const char* copy_until_separator(const char* text, char** block, int* capacity, char separator);

// Comma-separated fields; a field beginning with a double quote runs to the
// closing quote (inside it, backslash-quote is a quote) and may hold commas.
int csv_field_count(const char* text);
// Copies field n (from 1), at most `length` characters and a terminator, to
// `destination` (length + 1 bytes). Answers 1 when the text has no field n
// (n > 1), else 0; n below 1 gives the empty field and 0.
int csv_field_get(const char* text, int n, char* destination, int length);

char nibble_to_hex(int value);
// Value of "0".."9" or "a".."f", -1 for any other character.
int hex_to_nibble(char digit);
// Two lower-case digits per byte into the growable buffer; answers the
// position of the terminator.
char* bin_to_hex(const unsigned char* bytes, int count, char** block, int* capacity);
// Converts pairs of digits in place into bytes, stopping at the first pair
// that is not hexadecimal; answers the byte count.
int hex_to_bin(char* text);

#endif  // QUORVANTA_MINIGNULIB_STR_H_
