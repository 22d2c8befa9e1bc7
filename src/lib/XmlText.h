#ifndef QUORVANTA_LIB_XMLTEXT_H_
#define QUORVANTA_LIB_XMLTEXT_H_

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace quorvanta {

// Elements may nest at most this deep in a document that this system parses:
// the XML reader recurses once per level, and a configuration needs four.
constexpr size_t kMaxXmlDepth = 256;
// Attributes one element may carry: the reader checks each new one against
// all before it.
constexpr size_t kMaxXmlAttributes = 1000;

// What the XML reader meets in a text: the deepest nesting of its elements
// (a top-level element is at depth 1) and the most attributes on one element.
struct XmlExtent {
  size_t depth;
  size_t attributes;
};

// Measures the text without recursion by stepping through it exactly as the
// reader does (its character steps, entities, quoted values, declarations,
// comments, CDATA sections and other markup), up to its first zero byte and
// no further than the reader would get before it fails. Linear in the length.
// The walk also ends at an element with more than kMaxXmlAttributes.
XmlExtent measureXml(const std::string& text);
size_t xmlNestingDepth(const std::string& text);  // measureXml(text).depth

// Parses XML text into the document (emptied first); every parse of this
// system goes through here. False for a parse error, and for a document
// nested deeper than kMaxXmlDepth or with more than kMaxXmlAttributes on one
// element, which is refused before the reader sees it. The reader gets the
// text up to its first zero byte, with zero bytes behind it: it may step up
// to three bytes past the end of a text that ends inside a multi-byte
// character.
bool parseXmlWithinLimits(const std::string& text, TiXmlDocument& document);

// The text with "&", "<" and ">" as XML entities, fit for element content.
std::string escapeXmlText(const std::string& text);

// Whether XML 1.0 allows the byte in no document, not even as a reference:
// the control characters other than tab, line feed and carriage return.
bool isForbiddenInXml(unsigned char c);

// The text as XML characters in UTF-8: every byte that is not part of a
// valid UTF-8 sequence (RFC 3629: no overlong form, no surrogate, nothing
// above U+10FFFF) becomes '?', and so does every character XML forbids (the
// bytes of isForbiddenInXml, U+FFFE and U+FFFF). Valid characters stay.
std::string replaceNonXmlCharacters(const std::string& text);

// escapeXmlText of replaceNonXmlCharacters: element content fit for any
// reader of a UTF-8 document, for documents built from host-supplied names
// and texts.
std::string escapeXmlContent(const std::string& text);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_XMLTEXT_H_
