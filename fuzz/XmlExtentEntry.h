// The measure taken before every XML parse: it must agree exactly with what
// the reader builds (nesting depth, attributes on one element), whatever the
// text, so that its limits hold for every input the reader accepts.
#ifndef QUORVANTA_FUZZ_XMLEXTENTENTRY_H_
#define QUORVANTA_FUZZ_XMLEXTENTENTRY_H_

#include <tinyxml.h>

#include <algorithm>

#include "FuzzSupport.h"
#include "lib/XmlText.h"

namespace qvfuzz {

inline void readerExtent(const TiXmlNode* node, size_t level, quorvanta::XmlExtent& extent) {
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    const TiXmlElement* element = child->ToElement();
    if (element == nullptr) continue;
    extent.depth = std::max(extent.depth, level + 1);
    size_t attributes = 0;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++attributes;
    extent.attributes = std::max(extent.attributes, attributes);
    readerExtent(child, level + 1, extent);
  }
}

inline int fuzzXmlExtent(const uint8_t* data, size_t size) {
  const std::string text = asText(data, size);
  const quorvanta::XmlExtent measured = quorvanta::measureXml(text);
  if (measured.depth > quorvanta::kMaxXmlDepth ||
      measured.attributes > quorvanta::kMaxXmlAttributes) {
    TiXmlDocument refused;
    check(!quorvanta::parseXmlWithinLimits(text, refused), "too deep or too wide is refused");
    return 0;
  }
  // Within the limits the reader is safe to run on its own; a failed parse
  // keeps what it had built.
  std::string padded(text.c_str());
  padded.append(8, '\0');
  TiXmlDocument document;
  document.Parse(padded.c_str());
  quorvanta::XmlExtent built = {0, 0};
  readerExtent(&document, 0, built);
  check(built.depth == measured.depth, "the measured depth is the reader's");
  check(built.attributes == measured.attributes, "the measured attributes are the reader's");
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_XMLEXTENTENTRY_H_
