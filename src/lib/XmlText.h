#ifndef QUORVANTA_LIB_XMLTEXT_H_
#define QUORVANTA_LIB_XMLTEXT_H_

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace quorvanta {

// Elements may nest at most this deep in a document that this system parses:
// the XML reader recurses once per level, and a configuration needs four.
constexpr size_t kMaxXmlDepth = 256;

// Parses XML text into the document (emptied first); every parse of this
// system goes through here. False for a parse error, and for a document nested
// deeper than kMaxXmlDepth, which is refused before the reader sees it. The
// reader may step up to three bytes past the end of a text that ends inside a
// multi-byte character; the text is handed to it with zero bytes behind it.
bool parseXmlWithinLimits(const std::string& text, TiXmlDocument& document);

// How deep the elements of the text nest, counted the way the reader walks
// them (comments, CDATA sections, declarations and quoted attribute values
// skipped); never less than the reader's own depth.
size_t xmlNestingDepth(const std::string& text);

// The text with "&", "<" and ">" as XML entities, fit for element content.
std::string escapeXmlText(const std::string& text);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_XMLTEXT_H_
