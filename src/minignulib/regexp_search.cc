// One-shot searches: compile, search with one slot, release.
#include "minignulib/regexp.h"

// A null result stands for no match, a failed compile and a failed search alike; the two statuses
// tell them apart. Length and search status are zeroed before compiling, so the early return
// leaves both at 0. The result points into text and is valid only as long as text is.
const char* regex_find(const char* text, const char* pattern, int* match_length, int* compile_status,
                       int* search_status) {
  if (match_length != nullptr) *match_length = 0;
  if (search_status != nullptr) *search_status = 0;
  rx_program* program = nullptr;
  int status = re_comp(&program, pattern);
  if (compile_status != nullptr) *compile_status = status;
  if (status != RX_OK) return nullptr;
  const char* found = nullptr;
  rx_slot slot;
  int result = regexec(program, text, 1, &slot);
  if (search_status != nullptr) *search_status = result;
  if (result > 0) {
    found = text + slot.start;
    if (match_length != nullptr) *match_length = slot.end - slot.start;
  }
  re_free(program);
  return found;
}

namespace {

const char* find_without_status(const char* text, const char* pattern, int* match_length) {
  return regex_find(text, pattern, match_length);
}

}  // namespace

// An exclude pattern that does not match replaces the included part with the whole text: for
// "ab12", include "[0-9]+" alone gives "12", and with exclude "x" added the result is "ab12".
std::string regex_extract(const std::string& text, const std::string& include, const std::string& exclude,
                          rx_search_function search) {
  if (search == nullptr) search = find_without_status;
  std::string result;
  if (!text.empty() && !include.empty()) {
    int length = 0;
    const char* found = search(text.c_str(), include.c_str(), &length);
    // An empty include match counts as a failure, while an empty exclude match still rejects the
    // text.
    if (found == nullptr || length == 0) return std::string();
    result.assign(found, static_cast<size_t>(length));
  }
  if (!text.empty() && !exclude.empty()) {
    int length = 0;
    if (search(text.c_str(), exclude.c_str(), &length) != nullptr) return std::string();
    result = text;
  }
  return result;
}
