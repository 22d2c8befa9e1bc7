#ifndef QUORVANTA_LIB_REGEXSEARCH_H_
#define QUORVANTA_LIB_REGEXSEARCH_H_

#include <string>

namespace quorvanta {

// The position in the text where the first match of the pattern begins, or
// null (no match, or a pattern that does not compile: logged at debug
// level). *length, when given, gets the match length, 0 otherwise. The
// pattern is compiled on every call. A search cut off by the matcher's work
// budget also answers null: the log readers take it as no match.
const char* regexFind(const char* text, const char* pattern, int* length);
// The same search under the name the log-file reader uses.
const char* regexMatch(const char* text, const char* pattern, int* length);

// The same search for the file and page groups, except that a search cut
// off by the work budget (or failing in the matcher) raises
// ProcessingException instead of answering no match.
const char* regexSearch(const char* text, const char* pattern, int* length);

// Filters one text (a line of a log) by two patterns, either of which may be
// empty for none. With an include pattern: its match in the text, or empty
// when it finds nothing or only an empty match. With an exclude pattern:
// empty when it matches, else the whole text. With neither, or an empty
// text: empty. A pattern that does not compile, or whose search is cut off
// by the work budget, matches nothing. Never raises.
std::string extractByRegex(const std::string& text, const std::string& include,
                           const std::string& exclude);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_REGEXSEARCH_H_
