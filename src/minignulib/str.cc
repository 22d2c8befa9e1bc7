// Allocation, formatting and copying helpers of the plain string functions.
#include "minignulib/str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kAllocationAttempts = 10;
constexpr size_t kFirstFormatSize = 1024;

[[noreturn]] void out_of_memory(const char* file, int line, size_t size) {
  std::fprintf(stderr, "out of memory allocating %zu bytes (%s:%d)\n", size, file, line);
  std::exit(-1);
}

char* copy_of(const char* text) {
  size_t length = std::strlen(text);
  char* block = static_cast<char*>(xalloc_retry(__FILE__, __LINE__, nullptr, length + 1));
  std::memcpy(block, text, length + 1);
  return block;
}

}  // namespace

// A size of 0 is raised to 1 because malloc(0) may answer null, which the loop would count as a
// failure. The attempts follow each other without a pause, and the third argument is neither read
// nor released.
void* xalloc_retry(const char* file, int line, void* /*previous*/, size_t size) {
  if (size == 0) size = 1;
  for (int attempt = 0; attempt < kAllocationAttempts; ++attempt) {
    if (void* block = std::malloc(size)) return block;
  }
  out_of_memory(file, line, size);
}

// A failed realloc leaves the old block intact, so each attempt can pass the same pointer again.
// That holds only for a nonzero size: realloc to 0 bytes may release the block and answer null.
void* xrealloc_retry(void* block, size_t size) {
  if (size == 0) size = 1;
  for (int attempt = 0; attempt < kAllocationAttempts; ++attempt) {
    if (void* grown = std::realloc(block, size)) return grown;
  }
  out_of_memory(__FILE__, __LINE__, size);
}

int bounded_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  int length = std::vsnprintf(buffer, size, format, args);
  if (length < 0) {
    buffer[0] = 0;
    return 0;
  }
  // vsnprintf answers the untruncated length, so it is cut back to what was stored: ten characters
  // formatted into 8 bytes give 7. Callers can therefore add the answer to an offset.
  return static_cast<size_t>(length) < size ? length : static_cast<int>(size - 1);
}

int bounded_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int stored = bounded_vsnprintf(buffer, size, format, args);
  va_end(args);
  return stored;
}

int buffer_append_format(char** block, int* capacity, int* used, int max_length, const char* format, ...) {
  if (max_length < 1) return *used;
  // max_length counts the terminator. With capacity 100, used 60 and max_length 40, the sum
  // reaches 100 and the capacity becomes 180. The block may move, so pointers into it do not
  // survive the call.
  if (*used + max_length >= *capacity) {
    *capacity += 2 * max_length;
    *block = static_cast<char*>(xrealloc_retry(*block, static_cast<size_t>(*capacity)));
  }
  va_list args;
  va_start(args, format);
  *used += bounded_vsnprintf(*block + *used, static_cast<size_t>(max_length), format, args);
  va_end(args);
  return *used;
}

char* alloc_vsprintf(char* old, const char* format, va_list args) {
  size_t size = kFirstFormatSize;
  char* block;
  for (;;) {
    block = static_cast<char*>(xalloc_retry(__FILE__, __LINE__, nullptr, size));
    // vsnprintf consumes its argument list, and a second pass needs it from the start, so each
    // pass works on a copy. A text of 1500 characters fails at 1024 bytes and then gets a block of
    // 1501.
    va_list attempt;
    va_copy(attempt, args);
    int length = std::vsnprintf(block, size, format, attempt);
    va_end(attempt);
    if (length < 0) {  // an encoding error never fits: answer an empty text
      block[0] = 0;
      break;
    }
    if (static_cast<size_t>(length) < size) break;
    std::free(block);
    size = static_cast<size_t>(length) + 1;
  }
  std::free(old);
  return block;
}

char* alloc_sprintf(char* old, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = alloc_vsprintf(old, format, args);
  va_end(args);
  return text;
}

// Null text hands back `old` itself, so two nulls give null; otherwise the answer is a new block.
// `text` may point into `old`, which is released only after both are copied.
char* append_and_free(char* old, const char* text) {
  if (text == nullptr) return old;
  if (old == nullptr) return copy_of(text);
  size_t old_length = std::strlen(old);
  size_t text_length = std::strlen(text);
  char* joined = static_cast<char*>(xalloc_retry(__FILE__, __LINE__, nullptr, old_length + text_length + 1));
  std::memcpy(joined, old, old_length);
  std::memcpy(joined + old_length, text, text_length + 1);
  std::free(old);
  return joined;
}

char* append_format(char* old, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* formatted = alloc_vsprintf(nullptr, format, args);
  va_end(args);
  char* joined = append_and_free(old, formatted);
  std::free(formatted);
  return joined;
}

char* replace_all_substrings(const char* text, const char* search, const char* replacement) {
  size_t search_length = std::strlen(search);
  // strstr finds an empty search text at every position without moving on, so the loops below
  // would never end.
  if (search_length == 0) return copy_of(text);
  size_t replacement_length = std::strlen(replacement);
  size_t count = 0;
  for (const char* p = text; (p = std::strstr(p, search)) != nullptr; p += search_length) ++count;
  // The matches counted do not overlap, so the subtraction cannot go below zero. Replacing "X" by
  // "yz" in "aXbX" gives 4 - 2 + 4 = 6.
  size_t length = std::strlen(text) - count * search_length + count * replacement_length;
  char* result = static_cast<char*>(xalloc_retry(__FILE__, __LINE__, nullptr, length + 1));
  char* out = result;
  const char* p = text;
  for (const char* hit; (hit = std::strstr(p, search)) != nullptr; p = hit + search_length) {
    std::memcpy(out, p, static_cast<size_t>(hit - p));
    out += hit - p;
    std::memcpy(out, replacement, replacement_length);
    out += replacement_length;
  }
  std::strcpy(out, p);
  return result;
}

// An answer of `size` or more means that the text was cut: five characters into 4 bytes store
// three and a terminator, and answer 5. Size 0 writes nothing.
size_t bounded_copy(char* destination, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size != 0) {
    size_t n = length < size ? length : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = 0;
  }
  return length;
}

size_t bounded_append(char* destination, const char* source, size_t size) {
  size_t used = strnlen(destination, size);
  // No terminator lies within `size` bytes, so there is no place to append and the destination
  // stays as it is.
  if (used == size) return size + std::strlen(source);
  return used + bounded_copy(destination + used, source, size - used);
}
