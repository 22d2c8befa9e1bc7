/*
 * Wraps the matcher's search in two ways of treating a search that was cut off: regexFind reports
 * it as no match, regexSearch throws. Both go through find, which keeps the two apart by a flag;
 * regexMatch and extractByRegex build on the lenient one.
 */
#include "lib/RegexSearch.h"

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "minignulib/regexp.h"

namespace quorvanta {

namespace {

// regexFind's search; *failed tells a search that the matcher gave up on.
const char* find(const char* text, const char* pattern, int* length, bool* failed) {
  int compileStatus = RX_OK;
  // A negative value after the call marks a search given up; a pattern that fails to compile is
  // only logged.
  int searchStatus = 0;
  const char* found = regex_find(text, pattern, length, &compileStatus, &searchStatus);
  if (compileStatus != RX_OK) QV_LOG_DEBUG("re_comp failed.");
  *failed = searchStatus < 0;
  return found;
}

}  // namespace

const char* regexFind(const char* text, const char* pattern, int* length) {
  bool failed = false;
  return find(text, pattern, length, &failed);
}

const char* regexSearch(const char* text, const char* pattern, int* length) {
  bool failed = false;
  const char* found = find(text, pattern, length, &failed);
  if (failed) {
    throw ProcessingException(__FILE__, __LINE__, "Pattern search reached its step limit.", 0);
  }
  return found;
}

const char* regexMatch(const char* text, const char* pattern, int* length) {
  return regexFind(text, pattern, length);
}

// For "disk error 5", include "error" alone gives "error"; adding exclude "ok" gives the whole
// line, and exclude "disk" gives nothing.
std::string extractByRegex(const std::string& text, const std::string& include,
                           const std::string& exclude) {
  std::string result;
  if (text.empty()) return result;
  if (!include.empty()) {
    int length = 0;
    const char* match = regexFind(text.c_str(), include.c_str(), &length);
    // Returns before exclude is tried, so both conditions must hold.
    if (match == nullptr || length <= 0) return std::string();
    result.assign(match, static_cast<size_t>(length));
  }
  if (!exclude.empty()) {
    if (regexFind(text.c_str(), exclude.c_str(), nullptr) != nullptr) return std::string();
    // Replaces the include match with the whole text.
    result = text;
  }
  return result;
}

}  // namespace quorvanta
