#include "lib/RegexSearch.h"

#include "lib/LogManager.h"
#include "minignulib/regexp.h"

namespace quorvanta {

const char* regexFind(const char* text, const char* pattern, int* length) {
  int status = RX_OK;
  const char* found = regex_find(text, pattern, length, &status);
  if (status != RX_OK) QV_LOG_DEBUG("re_comp failed.");
  return found;
}

const char* regexSearch(const char* text, const char* pattern, int* length) {
  return regexFind(text, pattern, length);
}

const char* regexMatch(const char* text, const char* pattern, int* length) {
  return regexFind(text, pattern, length);
}

std::string extractByRegex(const std::string& text, const std::string& include,
                           const std::string& exclude) {
  std::string result;
  if (text.empty()) return result;
  if (!include.empty()) {
    int length = 0;
    const char* match = regexSearch(text.c_str(), include.c_str(), &length);
    if (match == nullptr || length <= 0) return std::string();
    result.assign(match, static_cast<size_t>(length));
  }
  if (!exclude.empty()) {
    if (regexSearch(text.c_str(), exclude.c_str(), nullptr) != nullptr) return std::string();
    result = text;
  }
  return result;
}

}  // namespace quorvanta
