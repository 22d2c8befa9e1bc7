#ifndef QUORVANTA_AGENT_MANAGER_VALUEELEMENTENCODERDECODER_H_
#define QUORVANTA_AGENT_MANAGER_VALUEELEMENTENCODERDECODER_H_

#include <string>

class TiXmlDocument;

namespace quorvanta {

// Rewrites, in place, the text of every value element of the four property
// sections of a configuration document: Base64-encoded for the wire, decoded
// from it, or masked for the log.
class ValueElementEncoderDecoder {
 public:
  enum Direction { kEncode, kDecode, kMask };

  virtual ~ValueElementEncoderDecoder();

  void encode(TiXmlDocument& document) const { transformValues(document, kEncode); }
  void decode(TiXmlDocument& document) const { transformValues(document, kDecode); }
  void maskValues(TiXmlDocument& document) const { transformValues(document, kMask); }

  void transformValues(TiXmlDocument& document, Direction direction) const;

  // Standard Base64 (RFC 4648) with "=" fill and no line breaks.
  static std::string base64Encode(const std::string& text);
  // Lenient decoding: no validation; an "=" in the third or fourth place of a
  // group ends the decoding. Correct input gives the standard result.
  static std::string base64Decode(const std::string& text);

  // The text as the manager's log shows a request or answer: a configuration
  // document with every value masked, any other text with its passwords masked.
  static std::string logForm(const std::string& text);
  // The document printed compactly: no indentation, no line breaks.
  static std::string compactText(const TiXmlDocument& document);

 private:
  static std::string transform(const std::string& text, Direction direction);
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_VALUEELEMENTENCODERDECODER_H_
