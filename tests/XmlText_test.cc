#include "lib/XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../fuzz/XmlExtentEntry.h"
#include "TempDir.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {
namespace {

std::string nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(XmlNestingDepth, CountsElementsTheWayTheReaderWalksThem) {
  struct Case {
    const char* text;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"plain text", 0},
      {"<a/>", 1},
      {"<a><b/><b></b></a>", 2},
      {"<?xml version=\"1.0\" ?><a><b><c>x</c></b></a>", 3},
      {"<a><!-- <b><c> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a x=\"/>\" y='>'><b/></a>", 2},
      {"<a>/><a>/><a>/>", 3},  // "/>" in text closes nothing
      {"<a></a></a></a><b><c/></b>", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.depth, xmlNestingDepth(c.text)) << c.text;
  }
  const char withZero[] = "<a><b>\0<c><d>";  // the reader stops at the zero byte
  EXPECT_EQ(2u, xmlNestingDepth(std::string(withZero, sizeof(withZero) - 1)));
}

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string manyAttributes(size_t count) {
  std::string text = "<a";
  for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return text + "/>";
}

// Markup that the reader steps over in ways of its own, each hiding nesting
// (or attributes) from a plain scan for "<" and ">".
struct HiddenShape {
  const char* name;
  std::function<std::string(size_t)> make;  // n levels, or n attributes
};

const HiddenShape kHiddenShapes[] = {
    {"plain", [](size_t n) { return repeated("<a>", n); }},
    {"unbalanced quote in other markup", [](size_t n) { return "<\">" + repeated("<a>", n); }},
    {"quoted \">\" in a declaration",
     [](size_t n) { return repeated("<a><?xml version=\"></a>\"?>", n); }},
    {"comments and CDATA",
     [](size_t n) { return repeated("<a><!-- </a> --><![CDATA[</a>]]>", n); }},
    {"UTF-8 lead byte before an end tag",
     [](size_t n) { return "<?xml version=\"1.0\"?>" + repeated("<a>\xC3</a>", n); }},
    {"byte order mark and UTF-8 lead byte",
     [](size_t n) { return "\xEF\xBB\xBF" + repeated("<a>\xE2</a>", n); }},
    {"character reference over end tags", [](size_t n) { return repeated("<a>&#x</a>x;", n); }},
    {"decimal reference over end tags", [](size_t n) { return repeated("<a>&#</a>#1;", n); }},
    {"character reference over a closing quote",
     [](size_t n) { return repeated("<a x=\"&#x\"></a>\"x;\">", n); }},
    {"attributes", [](size_t n) { return manyAttributes(n); }},
};

// The measure agrees with what the reader builds for every shape.
TEST(MeasureXml, AgreesWithTheReaderOnHiddenShapes) {
  for (const HiddenShape& shape : kHiddenShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = shape.make(20);
    XmlExtent measured = measureXml(text);
    TiXmlDocument document;
    document.Parse(text.c_str());
    XmlExtent built = {0, 0};
    qvfuzz::readerExtent(&document, 0, built);
    EXPECT_EQ(built.depth, measured.depth);
    EXPECT_EQ(built.attributes, measured.attributes);
    EXPECT_GE(std::max(measured.depth, measured.attributes), 20u);
  }
}

// 40,000 levels overflow the reader's stack; 40,000 attributes cost it
// seconds. Each is refused before the reader runs.
TEST(ParseXmlWithinLimits, RefusesHiddenNestingAndManyAttributesWithoutParsing) {
  for (const HiddenShape& shape : kHiddenShapes) {
    SCOPED_TRACE(shape.name);
    TiXmlDocument document;
    EXPECT_FALSE(parseXmlWithinLimits(shape.make(40000), document));
    EXPECT_EQ(nullptr, document.FirstChild());
  }
  TiXmlDocument document;
  EXPECT_TRUE(parseXmlWithinLimits(manyAttributes(kMaxXmlAttributes), document));
  EXPECT_FALSE(parseXmlWithinLimits(manyAttributes(kMaxXmlAttributes + 1), document));
}

TEST(ParseXmlWithinLimits, RefusesDocumentsNestedTooDeepBeforeParsing) {
  TiXmlDocument document;
  EXPECT_TRUE(parseXmlWithinLimits(nested(kMaxXmlDepth), document));
  EXPECT_FALSE(parseXmlWithinLimits(nested(kMaxXmlDepth + 1), document));
  EXPECT_EQ(nullptr, document.FirstChild());
  // Deep enough to overflow the reader's stack if it were parsed.
  std::string unclosed;
  for (int i = 0; i < 200000; ++i) unclosed += "<a>";
  EXPECT_FALSE(parseXmlWithinLimits(unclosed, document));
}

TEST(ParseXmlWithinLimits, TextEndingInsideAMultiByteCharacterFailsCleanly) {
  TiXmlDocument document;
  EXPECT_FALSE(parseXmlWithinLimits("<?xml version=\"1.0\" ?><a><b x='1'>\xC9", document));
  EXPECT_FALSE(parseXmlWithinLimits("<?xml version=\"1.0\" ?><a \xF0", document));
  EXPECT_TRUE(parseXmlWithinLimits("<?xml version=\"1.0\" ?><a>\xC3\xA9</a>", document));
  EXPECT_STREQ("\xC3\xA9", document.FirstChildElement("a")->GetText());
}

// Every byte outside valid UTF-8 becomes one '?', so the next valid
// character survives; a character XML forbids becomes one '?' as a whole.
TEST(EscapeXmlContent, KeepsValidUtf8AndReplacesEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"markup", "a&b<c>\"d'", "a&amp;b&lt;c&gt;\"d'"},
      {"controls", std::string("\x01\t\n\r\x1f\x7f\0", 7), "?\t\n\r?\x7f?"},
      {"two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"edges kept", "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {"Latin-1 byte", "caf\xe9", "caf?"},
      {"lone continuation bytes", "\x80\xbfx", "??x"},
      {"lead byte before a valid character", "\xc3\xc3\xa9", "?\xc3\xa9"},
      {"cut short", "\xe2\x82", "??"},
      {"cut short before markup", "\xf0\x9f<", "??&lt;"},
      {"overlong", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x8f\xbf\xbf", "???????????"},
      {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??????"},
      {"above U+10FFFF", "\xf4\x90\x80\x80\xf5\x80\x80\x80\xff\xfe", "??????????"},
      {"U+FFFE and U+FFFF", "a\xef\xbf\xbe\xef\xbf\xbf" "b", "a??b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.escaped, escapeXmlContent(c.text)) << c.name;
  EXPECT_EQ("caf\xe9 &amp;", escapeXmlText("caf\xe9 &"));  // the plain escape keeps every byte
}

// The length of the well-formed UTF-8 sequence at text[at] by the table of
// well-formed byte sequences (Unicode 3.9, table 3-7); 0 for none.
size_t wellFormedLength(const std::string& text, size_t at) {
  auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0x100; };
  auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
  const unsigned lead = byte(0);
  const bool tail2 = in(byte(2), 0x80, 0xBF), tail3 = in(byte(3), 0x80, 0xBF);
  if (lead < 0x80) return 1;
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (lead == 0xE0) return in(byte(1), 0xA0, 0xBF) && tail2 ? 3 : 0;
  if (lead == 0xED) return in(byte(1), 0x80, 0x9F) && tail2 ? 3 : 0;
  if (in(lead, 0xE1, 0xEF)) return in(byte(1), 0x80, 0xBF) && tail2 ? 3 : 0;
  if (lead == 0xF0) return in(byte(1), 0x90, 0xBF) && tail2 && tail3 ? 4 : 0;
  if (lead == 0xF4) return in(byte(1), 0x80, 0x8F) && tail2 && tail3 ? 4 : 0;
  if (in(lead, 0xF1, 0xF3)) return in(byte(1), 0x80, 0xBF) && tail2 && tail3 ? 4 : 0;
  return 0;
}

// escapeXmlContent by that table: a well-formed character is kept (escaped,
// or '?' for one that XML forbids), any other byte becomes '?' alone.
std::string referenceContent(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = wellFormedLength(text, at);
    const std::string character = text.substr(at, std::max<size_t>(length, 1));
    const unsigned char lead = static_cast<unsigned char>(character[0]);
    at += character.size();
    if (length == 0 || (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') ||
        character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") {
      out += '?';
    } else {
      out += character == "&" ? "&amp;" : character == "<" ? "&lt;" : character == ">" ? "&gt;" : character;
    }
  }
  return out;
}

// Every text of one or two bytes, and every text of three and four bytes
// made of the bytes at the edges of the table's ranges, as the table says.
TEST(EscapeXmlContent, AgreesWithTheTableOfWellFormedSequences) {
  int mismatches = 0;
  auto check = [&](const std::string& text) {
    if (escapeXmlContent(text) != referenceContent(text) && ++mismatches <= 5) {
      ADD_FAILURE() << testing::PrintToString(text);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x09, 0x1F, 0x26, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  for (unsigned char a : edges) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (unsigned char d : edges) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  EXPECT_EQ(0, mismatches);
}

TEST(LoadXmlDocument, RefusesAFileNestedTooDeep) {
  TempDir dir;
  dir.write("deep.xml", "<quorvanta_agentd_config>" + nested(300) + "</quorvanta_agentd_config>");
  TiXmlDocument document;
  EXPECT_FALSE(loadXmlDocument(dir.file("deep.xml"), document));
  ConfigurationFileAccess store(dir.file("deep.xml"));
  EXPECT_FALSE(store.isLoaded());
}

}  // namespace
}  // namespace quorvanta
