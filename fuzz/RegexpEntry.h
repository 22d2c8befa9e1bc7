// Regular expressions: compile a pattern, search a text with it (under the
// matcher's budgets), substitute a template, filter with it.
// Input: pattern, zero byte, text, zero byte, template.
#ifndef QUORVANTA_FUZZ_REGEXPENTRY_H_
#define QUORVANTA_FUZZ_REGEXPENTRY_H_

#include <cstring>

#include "FuzzSupport.h"
#include "minignulib/regexp.h"

namespace qvfuzz {

// With required false, a slot of (-1, -1) passes as a group that took no part in the match. A
// half-set slot such as (-1, 3) still fails, while an empty match with start equal to end passes.
inline void checkSlot(const rx_slot& slot, int32_t length, bool required) {
  if (!required && slot.start == -1 && slot.end == -1) return;
  check(slot.start >= 0 && slot.start <= slot.end && slot.end <= length, "match slot inside the text");
}

inline int fuzzRegexp(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = splitAtZero(data, size, 3);
  const std::string& pattern = parts[0];
  const std::string& text = parts[1];
  const std::string& tmpl = parts[2];
  // The search gets a C string, so slots are bounded by strlen and not by size().
  const int32_t length = static_cast<int32_t>(std::strlen(text.c_str()));

  rx_program* program = nullptr;
  int status = re_comp(&program, pattern.c_str());
  char message[80];
  // Asked for on success too; after a failed compile the program passed here is null.
  rx_error_text(status, program, message, sizeof(message));
  check(std::strlen(message) < sizeof(message), "error text fits");
  if (status != RX_OK) {
    check(program == nullptr, "nothing stored on a failed compile");
    return 0;
  }

  int slotCount = re_nsubexp(program);
  check(slotCount >= 1 && slotCount <= 256, "slot count");
  std::vector<rx_slot> slots(static_cast<size_t>(slotCount));
  int found = regexec(program, text.c_str(), slotCount, slots.data());
  // RX_INTERNAL is accepted as an answer; the slots are read only after a 1.
  check(found == 0 || found == 1 || found == RX_INTERNAL, "search result");
  if (found == 1) {
    checkSlot(slots[0], length, true);
    for (int i = 1; i < slotCount; ++i) checkSlot(slots[i], length, false);
  }

  char* substituted = nullptr;
  int result = regsub_alloc(program, text.c_str(), tmpl.c_str(), &substituted);
  check((result == 1) == (substituted != nullptr), "substitution stored only on success");
  // Reached with a null pointer whenever the substitution did not succeed.
  rx_free(substituted);
  re_free(program);

  // Takes the pattern as text, so it does not need the program freed above.
  std::string filtered = regex_extract(text, pattern, "");
  check(filtered.size() <= text.size(), "filter result inside the text");
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_REGEXPENTRY_H_
