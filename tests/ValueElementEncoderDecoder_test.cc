/*
 * Tests the codec that turns the value texts of a configuration document into Base64 and back, and
 * masks them for logs. The Base64 tests call its static functions directly. The document tests
 * parse kDocument afresh for each test, let the codec change the tree in place and look at the
 * printed result, so elements that must stay as they are get checked too. The log form is tested
 * on plain strings, where the kind of text decides what is masked.
 */
#include "agent_manager/ValueElementEncoderDecoder.h"

#include <string>

#include <tinyxml.h>

#include "gtest/gtest.h"

namespace quorvanta {
namespace {

typedef ValueElementEncoderDecoder Codec;

struct Base64Case {
  std::string plain;
  std::string encoded;
};

TEST(Base64Test, EncodesAndDecodesStandardGroups) {
  const Base64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
      {"a<b & \"c\"\n", "YTxiICYgImMiCg=="},
  };
  for (const Base64Case& c : cases) {
    EXPECT_EQ(c.encoded, Codec::base64Encode(c.plain)) << c.plain;
    EXPECT_EQ(c.plain, Codec::base64Decode(c.encoded)) << c.encoded;
  }
}

TEST(Base64Test, DecodesLeniently) {
  // For "Q", the value 16 (010000) is followed by the bits of -1 (111111), so the first eight bits
  // are 01000011, which is "C". The same rule makes the stray "=" after "Zm9v" the byte 0xFF.
  const Base64Case cases[] = {
      // A lone character pairs with the terminating zero, whose value is -1.
      {"C", "Q"},
      // "=" in the third or fourth place ends everything after it.
      {"f", "Zg==Zm9v"},
      {"fo", "Zm8=Zm9v"},
      // "=" in the first place is just another byte outside the alphabet.
      {"foo\xff", "Zm9v="},
      // Bytes outside the alphabet take the value -1 and are combined.
      {"\xff\xff\xff", "!!!!"},
  };
  for (const Base64Case& c : cases) EXPECT_EQ(c.plain, Codec::base64Decode(c.encoded)) << c.encoded;
}

// The note stands before the first prop and is passed over, while the element named other stands
// after it and is visited. Props with no value, an empty value or a nested element must come
// through unchanged, and so must AttributeParameters, which is not among the four sections.
const char kDocument[] =
    "<quorvanta_agentd_config>"
    "<GeneralProperties>"
    "<note><key>early</key><value>before</value></note>"
    "<prop><key>Server</key><value>foo</value></prop>"
    "<prop><key>nothing</key></prop>"
    "<other><key>odd</key><value>fo</value></other>"
    "<prop><key>empty</key><value /></prop>"
    "<prop><key>nested</key><value><b>x</b></value></prop>"
    "</GeneralProperties>"
    "<Aliases><prop><key>Alias</key><value>f</value></prop></Aliases>"
    "<PerfCounters><prop><key>PerfCounter</key><value>foob</value></prop></PerfCounters>"
    "<UserParameters><prop><key>UserParameter</key><value>foobar</value></prop></UserParameters>"
    "<AttributeParameters><prop><key>k</key><value>kept</value></prop></AttributeParameters>"
    "</quorvanta_agentd_config>";

std::string print(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  // Stream printing leaves out indentation and line breaks, so the output can be searched for
  // literals such as "<value>foo</value>".
  printer.SetStreamPrinting();
  document.Accept(&printer);
  return printer.Str();
}

// Changes the first occurrence only. The searched text must occur: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

class CodecDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_.Parse(kDocument);
    ASSERT_FALSE(document_.Error()) << document_.ErrorDesc();
    original_ = print(document_);
  }
  TiXmlDocument document_;
  std::string original_;
  Codec codec_;
};

TEST_F(CodecDocumentTest, EncodesTheValuesOfTheFourSectionsFromTheFirstProp) {
  codec_.encode(document_);
  std::string expected = original_;
  // The tags belong to the searched text; a bare "foo" would also match the start of "foob".
  expected = replaced(expected, "<value>foo</value>", "<value>Zm9v</value>");
  expected = replaced(expected, "<value>fo</value>", "<value>Zm8=</value>");
  expected = replaced(expected, "<value>f</value>", "<value>Zg==</value>");
  expected = replaced(expected, "<value>foob</value>", "<value>Zm9vYg==</value>");
  expected = replaced(expected, "<value>foobar</value>", "<value>Zm9vYmFy</value>");
  EXPECT_EQ(expected, print(document_));

  // Getting the original back shows that decoding visits the same elements as encoding.
  codec_.decode(document_);
  EXPECT_EQ(original_, print(document_));
}

TEST_F(CodecDocumentTest, MasksEveryVisitedValue) {
  codec_.maskValues(document_);
  std::string printed = print(document_);
  // The angle brackets limit each search to a whole element text, since a lone "f" also occurs in
  // tag names.
  for (const char* hidden : {">foo<", ">fo<", ">f<", ">foob<", ">foobar<"})
    EXPECT_EQ(std::string::npos, printed.find(hidden)) << hidden;
  EXPECT_NE(std::string::npos, printed.find("<value>before</value>"));
  EXPECT_NE(std::string::npos, printed.find("<value>kept</value>"));
  EXPECT_NE(std::string::npos, printed.find("<value><b>x</b></value>"));
}

TEST(CodecTest, LeavesOtherRootsUnchanged) {
  TiXmlDocument document;
  document.Parse("<config><GeneralProperties><prop><value>foo</value></prop>"
                 "</GeneralProperties></config>");
  std::string before = print(document);
  Codec().encode(document);
  EXPECT_EQ(before, print(document));
}

// A configuration document has its values masked, even encoded ones, and keeps its keys. In other
// texts, markup included, what follows "password=" is masked up to the next space; a text with
// neither comes back unchanged.
TEST(LogFormTest, MasksConfigurationValuesAndPasswordsInOtherTexts) {
  std::string document =
      "<quorvanta_agentd_config><GeneralProperties><prop><key>DbPassword</key>"
      "<value>c2VjcmV0</value></prop></GeneralProperties></quorvanta_agentd_config>";
  EXPECT_EQ(
      "<quorvanta_agentd_config><GeneralProperties><prop><key>DbPassword</key>"
      "<value>****</value></prop></GeneralProperties></quorvanta_agentd_config>",
      Codec::logForm(document));
  EXPECT_EQ("SUCCESS", Codec::logForm("SUCCESS"));
  EXPECT_EQ("save_configuration -Dpassword=**** x", Codec::logForm("save_configuration -Dpassword=abc x"));
  EXPECT_EQ("<other password=**** />", Codec::logForm("<other password=abc />"));
}

}  // namespace
}  // namespace quorvanta
