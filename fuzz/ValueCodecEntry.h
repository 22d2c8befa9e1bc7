// The configuration value codec: Base64 both ways over any bytes, and the
// walk over a document's values (encode, decode, mask) with the log form.
#ifndef QUORVANTA_FUZZ_VALUECODECENTRY_H_
#define QUORVANTA_FUZZ_VALUECODECENTRY_H_

#include <tinyxml.h>

#include "FuzzSupport.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/XmlText.h"

namespace qvfuzz {

// Stream printing drops indentation and line breaks, so two documents can be compared as single
// strings.
inline std::string compact(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  document.Accept(&printer);
  return printer.Str();
}

inline int fuzzValueCodec(const uint8_t* data, size_t size) {
  using quorvanta::ValueElementEncoderDecoder;
  const std::string text = asText(data, size);

  const std::string encoded = ValueElementEncoderDecoder::base64Encode(text);
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8, and
  // empty text gives 0.
  check(encoded.size() == (text.size() + 2) / 3 * 4, "Base64 length");
  check(ValueElementEncoderDecoder::base64Decode(encoded) == text, "Base64 round trip");
  // Here the raw input is decoded, which need not be Base64 at all.
  check(ValueElementEncoderDecoder::base64Decode(text).size() <= text.size(),
        "lenient decoding never grows the text");

  TiXmlDocument document;
  if (!quorvanta::parseXmlWithinLimits(text, document)) return 0;
  // Printed before encode, which works on the document in place; decode must then bring back this
  // same text.
  const std::string original = compact(document);
  ValueElementEncoderDecoder codec;
  codec.encode(document);
  codec.decode(document);
  check(compact(document) == original, "decoding gives back every encoded value");
  ValueElementEncoderDecoder::logForm(text);
  // Comes after the comparison, which masked values would upset.
  codec.maskValues(document);
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_VALUECODECENTRY_H_
