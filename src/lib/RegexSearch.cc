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

}  // namespace quorvanta
