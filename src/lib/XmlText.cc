#include "lib/XmlText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace quorvanta {

namespace {

// Zero bytes behind the text: more than the reader's longest step past a
// character's lead byte.
const size_t kParserSlack = 8;

// The position after the first `terminator` at or after `from`, or the end.
size_t skipPast(const std::string& text, size_t from, const char* terminator) {
  size_t found = text.find(terminator, from);
  return found == std::string::npos ? text.size() : found + std::strlen(terminator);
}

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// From just after "<name": the position after the tag's closing ">" (or the
// end), and whether the tag closed itself with "/>".
size_t skipTag(const std::string& text, size_t at, bool& selfClosing) {
  selfClosing = false;
  while (at < text.size()) {
    char c = text[at];
    if (c == '"' || c == '\'') {
      size_t quote = text.find(c, at + 1);
      if (quote == std::string::npos) return text.size();
      at = quote + 1;
    } else if (c == '>') {
      return at + 1;
    } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '>') {
      selfClosing = true;
      return at + 2;
    } else {
      ++at;
    }
  }
  return at;
}

}  // namespace

size_t xmlNestingDepth(const std::string& text) {
  const std::string scanned(text.c_str());  // the reader stops at a zero byte
  size_t depth = 0;
  size_t deepest = 0;
  size_t at = 0;
  while ((at = scanned.find('<', at)) != std::string::npos) {
    if (startsWith(scanned, at, "<!--")) {
      at = skipPast(scanned, at + 4, "-->");
    } else if (startsWith(scanned, at, "<![CDATA[")) {
      at = skipPast(scanned, at + 9, "]]>");
    } else if (startsWith(scanned, at, "<?") || startsWith(scanned, at, "<!")) {
      at = skipPast(scanned, at + 2, ">");
    } else if (startsWith(scanned, at, "</")) {
      if (depth > 0) --depth;
      at = skipPast(scanned, at + 2, ">");
    } else {
      bool selfClosing = false;
      at = skipTag(scanned, at + 1, selfClosing);
      deepest = std::max(deepest, depth + 1);
      if (!selfClosing) ++depth;
    }
  }
  return deepest;
}

bool parseXmlWithinLimits(const std::string& text, TiXmlDocument& document) {
  document.Clear();
  document.ClearError();
  if (xmlNestingDepth(text) > kMaxXmlDepth) return false;
  std::string padded(text);
  padded.append(kParserSlack, '\0');
  document.Parse(padded.c_str());
  return !document.Error();
}

std::string escapeXmlText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace quorvanta
