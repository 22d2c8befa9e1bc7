#include <gtest/gtest.h>

#include "lib/Exception.h"
#include "lib/RegexSearch.h"
#include "RecordingLogger.h"

namespace quorvanta {
namespace {

TEST(RegexSearchTest, FindsTheFirstMatchWithItsLength) {
  const char* text = "abbbc abc";
  int length = -1;
  EXPECT_EQ(text + 0, regexSearch(text, "ab*", &length));
  EXPECT_EQ(4, length);
  EXPECT_EQ(text + 4, regexMatch(text, "c", &length));
  EXPECT_EQ(1, length);
  EXPECT_EQ(nullptr, regexFind(text, "z", &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(text, regexFind(text, "", nullptr));
}

TEST(RegexSearchTest, BadPatternIsNoMatchAndLogged) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  int length = -1;
  EXPECT_EQ(nullptr, regexSearch("abc", "(", &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(std::vector<std::string>{"DEBUG re_comp failed."}, logger.lines());
}

TEST(RegexSearchTest, ExtractByRegexGivesThePartTheWholeOrNothing) {
  const std::string line = "2024-05-17 ERROR disk full";
  struct Case {
    std::string text;
    const char* include;
    const char* exclude;
    const char* result;
  } cases[] = {
      {line, "ERROR.*", "", "ERROR disk full"},
      {line, "ERROR", "WARN", "2024-05-17 ERROR disk full"},  // an exclude that fails: whole
      {line, "", "WARN", "2024-05-17 ERROR disk full"},
      {line, "ERROR", "disk", ""},  // an exclude that matches: nothing
      {line, "", "", ""},
      {line, "WARN", "", ""},
      {line, "x*", "", ""},  // an empty match counts as none
      {line, "(", "", ""},   // does not compile
      {line, "", "(", "2024-05-17 ERROR disk full"},
      {"", "", "WARN", ""},
      {"", "x*", "", ""},
  };
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, extractByRegex(c.text, c.include, c.exclude))
        << c.include << " / " << c.exclude << " on " << c.text;
  }
  EXPECT_TRUE(logger.has("DEBUG", "re_comp failed."));
}

// A search that the matcher gives up on (here its recursion limit) is a
// failure for the file and page groups' search, and no match for the log
// readers' searches and filters.
TEST(RegexSearchTest, SearchCutOffRaisesButFiltersTakeItAsNoMatch) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "ab";
  deep += "e!";
  const char* pattern = "(ab|cd)*e!";
  testing::internal::CaptureStderr();
  int length = -1;
  EXPECT_THROW(regexSearch(deep.c_str(), pattern, &length), ProcessingException);
  EXPECT_EQ(nullptr, regexFind(deep.c_str(), pattern, nullptr));
  EXPECT_EQ(nullptr, regexMatch(deep.c_str(), pattern, nullptr));
  EXPECT_TRUE(extractByRegex(deep, pattern, "").empty());  // include: the line is dropped
  EXPECT_TRUE(extractByRegex(deep, "", pattern) == deep);  // exclude: the line passes
  testing::internal::GetCapturedStderr();
  // The same pattern over a short text still matches.
  EXPECT_NE(nullptr, regexSearch("xababe!", pattern, nullptr));
}

}  // namespace
}  // namespace quorvanta
