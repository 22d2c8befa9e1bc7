/*
 * Replaces the text inside value elements of a configuration document with its encoded, decoded or
 * masked form. transformValues finds the text nodes and transform picks the conversion for each.
 * The Base64 code works from a single alphabet, with the reverse table derived from it on first
 * use. logForm joins the pieces for logging: it parses a text, masks the values and prints the
 * result, or falls back to password masking when the text is not such a document.
 */
#include "agent_manager/ValueElementEncoderDecoder.h"

#include <cstdint>

#include <tinyxml.h>

#include "lib/ConfigurationFileAccess.h"
#include "lib/XmlText.h"

namespace quorvanta {

namespace {

const char kRootName[] = "quorvanta_agentd_config";
const char* const kSections[] = {"GeneralProperties", "Aliases", "PerfCounters",
                                 "UserParameters"};
const char kMaskText[] = "****";

const char* encodingAlphabet() {
  static const char* const alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return alphabet;
}

// Maps each byte to its 6-bit value, or to -1 outside the alphabet, which includes "=".
struct DecodingTable {
  DecodingTable() {
    for (int i = 0; i < 256; ++i) values[i] = -1;
    const char* alphabet = encodingAlphabet();
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  }
  int8_t values[256];
};

const DecodingTable& decodingTable() {
  static const DecodingTable table;
  return table;
}

// The table value of a byte, as an unsigned pattern so that shifts of -1 are
// well defined; only the low 8 bits of each combination are kept.
uint32_t lookup(const DecodingTable& table, char c) {
  return static_cast<uint32_t>(static_cast<int32_t>(table.values[static_cast<unsigned char>(c)]));
}

}  // namespace

ValueElementEncoderDecoder::~ValueElementEncoderDecoder() {}

void ValueElementEncoderDecoder::transformValues(TiXmlDocument& document,
                                                 Direction direction) const {
  // A handle passes a missing element on as null, so a document without this root or one of the
  // sections simply has no entries to visit.
  TiXmlHandle root = TiXmlHandle(&document).FirstChildElement(kRootName);
  for (const char* section : kSections) {
    TiXmlElement* entry = root.FirstChildElement(section).FirstChildElement("prop").ToElement();
    // The walk starts at the first "prop"; the siblings after it are taken whatever their name.
    for (; entry != nullptr; entry = entry->NextSiblingElement()) {
      TiXmlElement* value = entry->FirstChildElement("value");
      if (value == nullptr) continue;
      // An empty value element has no child and stays as it is, even when masking. Only the first
      // child is considered.
      TiXmlText* text = value->FirstChild() ? value->FirstChild()->ToText() : nullptr;
      if (text == nullptr) continue;
      text->SetValue(transform(text->ValueStr(), direction));
      // A CDATA section is printed as it is: a value that holds its end
      // marker goes out escaped instead, or it would end the section early.
      if (text->CDATA() && text->ValueStr().find("]]>") != std::string::npos) text->SetCDATA(false);
    }
  }
}

std::string ValueElementEncoderDecoder::transform(const std::string& text, Direction direction) {
  switch (direction) {
    case kEncode:
      return base64Encode(text);
    case kDecode:
      return base64Decode(text);
    case kMask:
      break;
  }
  // The same text for any value, so not even its length shows in the log.
  return kMaskText;
}

std::string ValueElementEncoderDecoder::base64Encode(const std::string& text) {
  const char* alphabet = encodingAlphabet();
  std::string out;
  out.reserve(text.size() * 8 / 6 + 1);
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5 and
    // 46, giving "TWFu".
    uint32_t group = static_cast<unsigned char>(text[i]) << 16 |
                     static_cast<unsigned char>(text[i + 1]) << 8 |
                     static_cast<unsigned char>(text[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  size_t rest = text.size() - i;
  // One or two bytes remain, and the missing bits count as zero: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (rest > 0) {
    uint32_t group = static_cast<unsigned char>(text[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string ValueElementEncoderDecoder::base64Decode(const std::string& text) {
  const DecodingTable& table = decodingTable();
  const size_t length = text.size();
  std::string out;
  out.reserve(length / 4 * 3 + 3);
  for (size_t i = 0; i < length; i += 4) {
    uint32_t first = lookup(table, text[i]);
    // Past the end stands the text's terminating zero byte, whose value is -1.
    uint32_t second = i + 1 < length ? lookup(table, text[i + 1]) : lookup(table, '\0');
    // Decoding "TWFu" starts with 19 and 22: 19 << 2 is 76, and the top two bits of 22 add 1,
    // giving 77, "M". The mask keeps the high bits of a -1 out of the result.
    out += static_cast<char>((first << 2) | ((second >> 4) & 3));
    // Moving on ends the loop, as this was the last group. A group cut short still yields the
    // bytes it can: "TWE" without its fill gives "Ma".
    if (i + 2 >= length) continue;
    if (text[i + 2] == '=') break;
    uint32_t third = lookup(table, text[i + 2]);
    out += static_cast<char>((second << 4) | ((third >> 2) & 15));
    if (i + 3 >= length) continue;
    if (text[i + 3] == '=') break;
    uint32_t fourth = lookup(table, text[i + 3]);
    out += static_cast<char>((third << 6) | fourth);
  }
  return out;
}

std::string ValueElementEncoderDecoder::compactText(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  document.Accept(&printer);
  return printer.Str();
}

// Only a text that starts like a document is parsed, so plain answers and
// requests cost nothing more than the password masking.
std::string ValueElementEncoderDecoder::logForm(const std::string& text) {
  if (!text.empty() && text[0] == '<') {
    TiXmlDocument document;
    bool parsed = parseXmlWithinLimits(text, document);
    const TiXmlElement* root = document.RootElement();
    // A text that starts with "<" but fails to parse, or has another root, goes on to the password
    // masking below.
    if (parsed && root != nullptr && root->ValueStr() == kRootName) {
      ValueElementEncoderDecoder().maskValues(document);
      return compactText(document);
    }
  }
  return maskPasswords("", text);
}

}  // namespace quorvanta
