#include "lib/XmlText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvanta {

namespace {

// Zero bytes behind the text: more than the reader's longest step past a
// character's lead byte.
const size_t kParserSlack = 8;

// The reader's view of the bytes. Every function below follows one step of
// the reader over a zero-terminated text and returns the position it stops
// at; null where the reader gives up, which ends its whole parse.
enum Encoding { kUnknown, kUtf8, kLegacy };

bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}
bool isNameStart(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte < 127 ? std::isalpha(byte) != 0 : true) || c == '_';
}
bool isNamePart(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte < 127 ? std::isalnum(byte) != 0 : true) || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

// Bytes the reader takes as one character of a UTF-8 document.
int utf8Length(char lead) {
  unsigned char byte = static_cast<unsigned char>(lead);
  if (byte < 0xC2) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  if (byte < 0xF5) return 4;
  return 1;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithTag(const char* p, const char* tag, bool ignoreCase = false) {
  if (p == nullptr || *p == '\0') return false;
  for (; *tag != '\0'; ++p, ++tag) {
    if (*p == '\0') return false;
    if (ignoreCase ? lowerAscii(*p) != lowerAscii(*tag) : *p != *tag) return false;
  }
  return true;
}

class ReaderWalk {
 public:
  explicit ReaderWalk(const char* text) : text_(text) {}

  XmlExtent walk();

 private:
  enum NodeKind { kNone, kDeclaration, kComment, kCdata, kUnknownNode, kElement };

  struct OpenElement {
    const char* name;
    size_t length;
  };

  const char* skipBlanks(const char* p) const;
  const char* readName(const char* p) const;
  const char* nextCharacter(const char* p, std::string* decoded) const;
  const char* readEntity(const char* p, std::string* decoded) const;
  const char* readText(const char* p, char end, bool trim, std::string* decoded) const;
  const char* readAttribute(const char* p, std::string* value) const;
  NodeKind identify(const char* p) const;
  const char* readLeafNode(NodeKind kind, const char* p, std::string* encoding) const;
  const char* readDeclaration(const char* p, std::string* encoding) const;
  const char* readComment(const char* p) const;
  const char* readCdata(const char* p) const;
  const char* readUnknown(const char* p) const;
  const char* readContentText(const char* p, const char* withBlanks) const;
  const char* openElement(const char* p, bool* empty);
  const char* closeElement(const char* p);
  const char* walkElement(const char* p);
  void takeEncoding(const std::string& declared);

  const char* const text_;
  Encoding encoding_ = kUnknown;
  std::vector<OpenElement> open_;
  XmlExtent extent_ = {0, 0};
};

const char* ReaderWalk::skipBlanks(const char* p) const {
  if (p == nullptr || *p == '\0') return nullptr;
  while (*p != '\0') {
    if (encoding_ == kUtf8 && static_cast<unsigned char>(p[0]) == 0xEF &&
        ((static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) ||
         (static_cast<unsigned char>(p[1]) == 0xBF && static_cast<unsigned char>(p[2]) == 0xBE) ||
         (static_cast<unsigned char>(p[1]) == 0xBF && static_cast<unsigned char>(p[2]) == 0xBF))) {
      p += 3;  // byte order marks count as blanks
    } else if (isBlank(*p)) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

const char* ReaderWalk::readName(const char* p) const {
  if (p == nullptr || *p == '\0' || !isNameStart(*p)) return nullptr;
  while (*p != '\0' && isNamePart(*p)) ++p;
  return p;
}

// One character: a multi-byte step in UTF-8 documents (it may step over any
// byte, "<" and quotes included), an entity, or one byte. A step past the end
// of the text stops at the end, as the reader then meets the zero bytes
// behind it. Only single-byte documents decode into `decoded`.
const char* ReaderWalk::nextCharacter(const char* p, std::string* decoded) const {
  int length = encoding_ == kUtf8 ? utf8Length(*p) : 1;
  if (length == 1) {
    if (*p == '&') return readEntity(p, decoded);
    if (decoded != nullptr) *decoded += *p;
    return p + 1;
  }
  for (int i = 1; i < length; ++i) {
    if (p[i] == '\0') return p + i;
  }
  return p + length;
}

// "&#x...;" and "&#...;" run to the first ";" after them, and only the digits
// after the last "x" (or "#") before it are checked: whatever lies between is
// skipped. A bad digit or a missing ";" fails the reader.
const char* ReaderWalk::readEntity(const char* p, std::string* decoded) const {
  static const struct {
    const char* text;
    char value;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  if (p[1] == '#' && p[2] != '\0') {
    const bool hex = p[2] == 'x';
    if (hex && p[3] == '\0') return nullptr;
    const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
    if (semicolon == nullptr) return nullptr;
    uint64_t code = 0;
    uint64_t scale = 1;
    for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
      int digit;
      if (*q >= '0' && *q <= '9') {
        digit = *q - '0';
      } else if (hex && *q >= 'a' && *q <= 'f') {
        digit = *q - 'a' + 10;
      } else if (hex && *q >= 'A' && *q <= 'F') {
        digit = *q - 'A' + 10;
      } else {
        return nullptr;
      }
      code += scale * static_cast<uint64_t>(digit);
      scale *= hex ? 16 : 10;
    }
    if (decoded != nullptr) *decoded += static_cast<char>(code);
    return semicolon + 1;
  }
  for (const auto& entity : kNamed) {
    if (std::strncmp(p, entity.text, std::strlen(entity.text)) == 0) {
      if (decoded != nullptr) *decoded += entity.value;
      return p + std::strlen(entity.text);
    }
  }
  if (decoded != nullptr) *decoded += '&';
  return p + 1;
}

// Characters up to the end byte, which is stepped over; null when the text
// ends first or right after it.
const char* ReaderWalk::readText(const char* p, char end, bool trim, std::string* decoded) const {
  if (!trim || !TiXmlBase::IsWhiteSpaceCondensed()) {
    while (p != nullptr && *p != '\0' && *p != end) p = nextCharacter(p, decoded);
  } else {
    p = skipBlanks(p);
    while (p != nullptr && *p != '\0' && *p != end) {
      p = isBlank(*p) ? p + 1 : nextCharacter(p, decoded);
    }
  }
  if (p != nullptr && *p != '\0') ++p;
  return (p != nullptr && *p != '\0') ? p : nullptr;
}

const char* ReaderWalk::readAttribute(const char* p, std::string* value) const {
  p = skipBlanks(p);
  if (p == nullptr || *p == '\0') return nullptr;
  p = readName(p);
  if (p == nullptr || *p == '\0') return nullptr;
  p = skipBlanks(p);
  if (p == nullptr || *p != '=') return nullptr;
  p = skipBlanks(p + 1);
  if (p == nullptr || *p == '\0') return nullptr;
  if (*p == '"' || *p == '\'') return readText(p + 1, *p, false, value);
  // An unquoted value runs to a blank, "/" or ">"; a quote in it fails.
  while (*p != '\0' && !isBlank(*p) && *p != '/' && *p != '>') {
    if (*p == '"' || *p == '\'') return nullptr;
    if (value != nullptr) *value += *p;
    ++p;
  }
  return p;
}

ReaderWalk::NodeKind ReaderWalk::identify(const char* p) const {
  p = skipBlanks(p);
  if (p == nullptr || *p != '<') return kNone;
  if (startsWithTag(p, "<?xml", true)) return kDeclaration;
  if (startsWithTag(p, "<!--")) return kComment;
  if (startsWithTag(p, "<![CDATA[")) return kCdata;
  if (startsWithTag(p, "<!")) return kUnknownNode;
  if (isNameStart(p[1])) return kElement;
  return kUnknownNode;
}

const char* ReaderWalk::readLeafNode(NodeKind kind, const char* p, std::string* encoding) const {
  switch (kind) {
    case kDeclaration:
      return readDeclaration(p, encoding);
    case kComment:
      return readComment(p);
    case kCdata:
      return readCdata(p);
    default:
      return readUnknown(p);
  }
}

// Runs to the first ">" outside the values of version, encoding and
// standalone, which are read like attribute values (quoted ones may hold ">").
const char* ReaderWalk::readDeclaration(const char* p, std::string* encoding) const {
  p = skipBlanks(p);
  if (!startsWithTag(p, "<?xml", true)) return nullptr;
  p += 5;
  while (p != nullptr && *p != '\0') {
    if (*p == '>') return p + 1;
    p = skipBlanks(p);
    if (startsWithTag(p, "version", true) || startsWithTag(p, "standalone", true)) {
      p = readAttribute(p, nullptr);
    } else if (startsWithTag(p, "encoding", true)) {
      encoding->clear();
      p = readAttribute(p, encoding);
    } else {
      while (p != nullptr && *p != '\0' && *p != '>' && !isBlank(*p)) ++p;
    }
  }
  return nullptr;
}

const char* ReaderWalk::readComment(const char* p) const {
  p = skipBlanks(p);
  if (!startsWithTag(p, "<!--")) return nullptr;
  p += 4;
  while (*p != '\0' && !startsWithTag(p, "-->")) ++p;
  return *p != '\0' ? p + 3 : p;
}

const char* ReaderWalk::readCdata(const char* p) const {
  if (!startsWithTag(p, "<![CDATA[")) return nullptr;
  p += 9;
  while (*p != '\0' && !startsWithTag(p, "]]>")) ++p;
  if (*p == '\0') return nullptr;
  p += 3;
  return *p != '\0' ? p : nullptr;
}

// Anything else in angle brackets ("<!DOCTYPE", "<?pi", "<\""): to the first ">".
const char* ReaderWalk::readUnknown(const char* p) const {
  p = skipBlanks(p);
  if (p == nullptr || *p != '<') return nullptr;
  ++p;
  while (*p != '\0' && *p != '>') ++p;
  return *p == '>' ? p + 1 : p;
}

const char* ReaderWalk::readContentText(const char* p, const char* withBlanks) const {
  const char* end =
      readText(TiXmlBase::IsWhiteSpaceCondensed() ? p : withBlanks, '<', true, nullptr);
  return end != nullptr ? end - 1 : nullptr;  // at the "<"
}

// The start tag: counts the element and its attributes; *empty for "/>".
const char* ReaderWalk::openElement(const char* p, bool* empty) {
  open_.push_back(OpenElement{nullptr, 0});
  extent_.depth = std::max(extent_.depth, open_.size());
  p = skipBlanks(p);
  if (p == nullptr || *p != '<') return nullptr;
  p = skipBlanks(p + 1);
  const char* name = p;
  p = readName(p);
  if (p == nullptr || *p == '\0') return nullptr;
  open_.back() = OpenElement{name, static_cast<size_t>(p - name)};
  // One set per element: clearing a shared one would cost all its buckets each time.
  std::unordered_set<std::string_view> names;
  while (*p != '\0') {
    p = skipBlanks(p);
    if (p == nullptr || *p == '\0') return nullptr;
    if (*p == '/') {
      *empty = true;
      return p[1] == '>' ? p + 2 : nullptr;
    }
    if (*p == '>') {
      *empty = false;
      return p + 1;
    }
    const char* name = skipBlanks(p);
    p = readAttribute(p, nullptr);
    if (p == nullptr || *p == '\0') return nullptr;
    // The reader fails on a name it has seen on the element; past the limit
    // the document is refused anyway, and the walk ends.
    if (!names.insert(std::string_view(name, readName(name) - name)).second) return nullptr;
    extent_.attributes = std::max(extent_.attributes, names.size());
    if (names.size() > kMaxXmlAttributes) return nullptr;
  }
  return nullptr;
}

// At "</": the end tag of the innermost open element, or the reader fails.
const char* ReaderWalk::closeElement(const char* p) {
  const OpenElement element = open_.back();
  if (std::strncmp(p + 2, element.name, element.length) != 0) return nullptr;
  p = skipBlanks(p + 2 + element.length);
  if (p == nullptr || *p != '>') return nullptr;
  open_.pop_back();
  return p + 1;
}

// An element with everything inside it, walked with a stack of open elements
// where the reader recurses.
const char* ReaderWalk::walkElement(const char* p) {
  const size_t outer = open_.size();
  bool empty = false;
  p = openElement(p, &empty);
  if (p == nullptr) return nullptr;
  if (empty) {
    open_.pop_back();
    return p;
  }
  std::string ignored;
  for (;;) {
    const char* withBlanks = p;
    p = skipBlanks(p);
    if (p == nullptr || *p == '\0') return nullptr;  // the text ends inside an element
    if (*p != '<') {
      p = readContentText(p, withBlanks);
    } else if (startsWithTag(p, "</")) {
      p = closeElement(p);
      if (p == nullptr || open_.size() == outer) return p;
    } else {
      NodeKind kind = identify(p);
      if (kind == kElement) {
        p = openElement(p, &empty);
        if (p != nullptr && empty) open_.pop_back();
      } else {
        p = readLeafNode(kind, p, &ignored);
      }
    }
    if (p == nullptr) return nullptr;
  }
}

// The first declaration at the top level fixes how the reader steps over
// bytes, unless a byte order mark has already.
void ReaderWalk::takeEncoding(const std::string& declared) {
  if (encoding_ != kUnknown) return;
  if (declared.empty() || startsWithTag(declared.c_str(), "UTF-8", true) ||
      startsWithTag(declared.c_str(), "UTF8", true)) {
    encoding_ = kUtf8;
  } else {
    encoding_ = kLegacy;
  }
}

XmlExtent ReaderWalk::walk() {
  const char* p = text_;
  if (*p == '\0') return extent_;
  if (startsWithTag(p, "\xEF\xBB\xBF")) encoding_ = kUtf8;
  p = skipBlanks(p);
  while (p != nullptr && *p != '\0') {
    NodeKind kind = identify(p);
    if (kind == kNone) break;
    if (kind == kElement) {
      p = walkElement(p);
    } else {
      std::string declared;
      p = readLeafNode(kind, p, &declared);
      if (kind == kDeclaration) takeEncoding(declared);
    }
    p = skipBlanks(p);
  }
  return extent_;
}

}  // namespace

XmlExtent measureXml(const std::string& text) { return ReaderWalk(text.c_str()).walk(); }

size_t xmlNestingDepth(const std::string& text) { return measureXml(text).depth; }

bool parseXmlWithinLimits(const std::string& text, TiXmlDocument& document) {
  document.Clear();
  document.ClearError();
  XmlExtent extent = measureXml(text);
  if (extent.depth > kMaxXmlDepth || extent.attributes > kMaxXmlAttributes) return false;
  // Cut at the first zero byte, where the walk stops: a multi-byte step of
  // the reader could step over it.
  std::string padded(text.c_str());
  padded.append(kParserSlack, '\0');
  document.Parse(padded.c_str());
  return !document.Error();
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes at text[at],
// with its code point; 0 when the bytes there form none.
size_t validUtf8Sequence(const std::string& text, size_t at, uint32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    smallest = 0x80;
    *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    smallest = 0x800;
    *code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    smallest = 0x10000;
    *code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (next & 0x3F);
  }
  if (*code < smallest || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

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

bool isForbiddenInXml(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

std::string replaceNonXmlCharacters(const std::string& text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      replaced += isForbiddenInXml(c) ? '?' : static_cast<char>(c);
      ++at;
      continue;
    }
    uint32_t code = 0;
    const size_t length = validUtf8Sequence(text, at, &code);
    if (length == 0) {
      replaced += '?';  // this byte alone; the next one may start a valid sequence
      ++at;
    } else if (code == 0xFFFE || code == 0xFFFF) {
      replaced += '?';
      at += length;
    } else {
      replaced.append(text, at, length);
      at += length;
    }
  }
  return replaced;
}

std::string escapeXmlContent(const std::string& text) {
  return escapeXmlText(replaceNonXmlCharacters(text));
}

}  // namespace quorvanta
