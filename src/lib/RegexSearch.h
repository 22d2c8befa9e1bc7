#ifndef QUORVANTA_LIB_REGEXSEARCH_H_
#define QUORVANTA_LIB_REGEXSEARCH_H_

namespace quorvanta {

// The position in the text where the first match of the pattern begins, or
// null (no match, or a pattern that does not compile: logged at debug
// level). *length, when given, gets the match length, 0 otherwise. The
// pattern is compiled on every call.
const char* regexFind(const char* text, const char* pattern, int* length);

// The same search under the names its callers use.
const char* regexSearch(const char* text, const char* pattern, int* length);
const char* regexMatch(const char* text, const char* pattern, int* length);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_REGEXSEARCH_H_
