#include "lib/XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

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
