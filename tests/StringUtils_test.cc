/*
 * Pins down the exact results of the string helpers, mostly through tables of input and expected
 * output. The odd cases matter most: which bytes count as blank, which empty pieces survive a
 * split, and how text that is not a number converts. A change to a helper that looks harmless is
 * likely to show up here.
 */
#include "lib/StringUtils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quorvanta {
namespace {

typedef std::vector<std::string> Texts;
// Lets one table hold all the trimming functions, which must therefore share this signature.
typedef std::string (*Trim)(const std::string&);

TEST(StringUtilsTest, Trimming) {
  // The space trimmers leave tabs and line ends alone, and ltrimSpaces keeps one space of an
  // all-space text. rtrimWhitespace also strips a trailing \xE9, which rtrimControlBytes keeps.
  // Inputs with a zero byte pass their length, or they would end there; literals are split after
  // some hex escapes so that a following "a" or "d" is not read as a hex digit.
  struct Case {
    Trim trim;
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {trimSpaces, "trimSpaces", "   ", ""},
      {trimSpaces, "trimSpaces", "\t a b  ", "\t a b"},
      {trimSpaces, "trimSpaces", "  x\n", "x\n"},
      {rtrimSpaces, "rtrimSpaces", "  x  ", "  x"},
      {rtrimSpaces, "rtrimSpaces", "  ", ""},
      {ltrimSpaces, "ltrimSpaces", "   ", " "},
      {ltrimSpaces, "ltrimSpaces", " ", " "},
      {ltrimSpaces, "ltrimSpaces", "  ab ", "ab "},
      {ltrimSpaces, "ltrimSpaces", "", ""},
      {rtrimWhitespace, "rtrimWhitespace", "value\xE9\r\n \x7F", "value"},
      {rtrimWhitespace, "rtrimWhitespace", std::string("a!\0\x01", 4), "a!"},
      {rtrimWhitespace, "rtrimWhitespace", " \t", ""},
      {rtrimControlBytes, "rtrimControlBytes", "value\xC3\xA9\r\n \x7F\x01", "value\xC3\xA9"},
      {rtrimControlBytes, "rtrimControlBytes", std::string("\xE9\0 ", 3), "\xE9"},
      {rtrimControlBytes, "rtrimControlBytes", " \t", ""},
      {removeControlChars, "removeControlChars", "\x1E\x1F" "a\tb\r\nc\x7F\x80\xFF" "d",
       "\x1E\x1F" "abcd"},
      {removeControlChars, "removeControlChars", std::string("\0x\x1D~", 4), "x~"},
      {unquote, "unquote", "\"C:\\Program Files\\a b\" -c x", "C:\\Program Files\\a b"},
      {unquote, "unquote", "\"open", "\"open"},
      {unquote, "unquote", "plain \"x\"", "plain \"x\""},
      {unquote, "unquote", "\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.trim(c.in)) << c.name << "('" << c.in << "')";
}

// Each separator closes a piece, even an empty one, but the rest after the last separator is added
// only if it is not empty. So "x,," gives "x" and "", not three pieces.
TEST(StringUtilsTest, SplitTrimmedKeepsEmptyInnerPiecesOnly) {
  struct Case {
    std::string in;
    Texts out;
  } cases[] = {
      {"a, b,,c,", {"a", "b", "", "c"}},
      {"", {}},
      {",", {""}},
      {" one ", {"one"}},
      {"x,,", {"x", ""}},
  };
  for (const Case& c : cases) {
    Texts pieces;
    splitTrimmed(c.in, pieces, ',');
    EXPECT_EQ(c.out, pieces) << "'" << c.in << "'";
  }
}

TEST(StringUtilsTest, SplitLeftTrimmedAppendsToTheList) {
  Texts pieces{"kept"};
  // Only leading spaces go, and a piece of spaces alone shrinks to one, as with ltrimSpaces.
  splitLeftTrimmed("  a ;   ;b", pieces, ';');
  EXPECT_EQ((Texts{"kept", "a ", " ", "b"}), pieces);
}

// The text is split at its last comma, and only if the marker comes after it. The marker may be
// part of a longer word, as in "nowait", which is returned whole.
TEST(StringUtilsTest, SplitLastArgument) {
  struct Case {
    std::string in;
    Texts out;
  } cases[] = {
      {"dir c:\\a,b, wait", {"dir c:\\a,b", "wait"}},
      {" echo x , nowait ", {"echo x", "nowait"}},
      {"a,b,c", {"a,b,c"}},           // no marker
      {"wait for it", {"wait for it"}},  // no comma
      {"x, wait,y", {"x, wait,y"}},   // last comma after the marker
      {"", {}},
      {"run(a), wait) tail", {"run(a)", "wait"}},
  };
  for (const Case& c : cases) {
    Texts pieces;
    splitLastArgument(c.in, pieces, "wait", ',');
    EXPECT_EQ(c.out, pieces) << "'" << c.in << "'";
  }
}

TEST(StringUtilsTest, StartsWithAndEqualsIgnoreCase) {
  EXPECT_TRUE(startsWith("upgrade_initial", ""));
  EXPECT_TRUE(startsWith("upgrade_initial", "upgrade_"));
  EXPECT_FALSE(startsWith("x_upgrade", "upgrade"));
  // The text is shorter than the prefix.
  EXPECT_FALSE(startsWith("up", "upgrade"));
  EXPECT_TRUE(equalsIgnoreCase("Quorvanta.EXE", "quorvanta.exe"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abd"));
  EXPECT_TRUE(equalsIgnoreCase("", ""));
}

TEST(StringUtilsTest, NumberConversionsReadALeadingNumber) {
  EXPECT_EQ(0, stringToInt("letters"));
  EXPECT_EQ(8044, stringToInt("8044abc"));
  EXPECT_EQ(-12, stringToInt("  -12 3"));
  EXPECT_EQ(0, stringToInt(""));
  EXPECT_EQ(42u, stringToUnsigned("\t42x"));
  EXPECT_EQ(0u, stringToUnsigned("x42"));
  EXPECT_DOUBLE_EQ(2.5, stringToDouble("2.5 MB"));
  EXPECT_DOUBLE_EQ(0.0, stringToDouble("MB"));
  // Ports: leading digits modulo 65536, however many there are.
  EXPECT_EQ(8080, stringToPort("8080x"));
  EXPECT_EQ(0, stringToPort("abc"));
  EXPECT_EQ(0, stringToPort("65536"));
  // 65616 - 65536 = 80.
  EXPECT_EQ(80, stringToPort("65616"));
  // A minus sign is not a digit, so no number is read.
  EXPECT_EQ(0, stringToPort("-80"));
  // The number needs more than 32 bits; the expected port is 1227.
  EXPECT_EQ(static_cast<uint16_t>(1234567890123ULL % 65536), stringToPort("1234567890123"));
}

TEST(StringUtilsTest, ToStringAndBaseName) {
  // Written as a subtraction because 2147483648 does not fit an int, even with a minus sign in
  // front.
  const int values[] = {0, -2147483647 - 1, 2147483647};
  EXPECT_EQ("0", toString(values[0]));
  EXPECT_EQ("-2147483648", toString(values[1]));
  EXPECT_EQ("2147483647", toString(values[2]));
  EXPECT_EQ("agent.log", baseName("/var/log/agent.log"));
  // Only '/' separates directories, so a path with backslashes comes back whole.
  EXPECT_EQ("C:\\logs\\agent.log", baseName("C:\\logs\\agent.log"));
  EXPECT_EQ("", baseName("dir/"));
}

}  // namespace
}  // namespace quorvanta
