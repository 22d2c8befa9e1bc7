#include <gtest/gtest.h>

#include "lib/Exception.h"
#include "lib/RegexSearch.h"
#include "PatternTexts.h"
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

// Patterns over a long line that the backtracking walk alone gave up on
// (its recursion limit): the filters and the search get their answer.
TEST(RegexSearchTest, PatternsOverALongLineGetTheirAnswer) {
  const std::string line = testing::abab(60000);
  int length = -1;
  EXPECT_EQ(line.c_str(), regexSearch(line.c_str(), "(ab)+", &length));
  EXPECT_EQ(60000, length);
  EXPECT_TRUE(extractByRegex(line, "(ab)+", "") == line);  // include: the line passes
  EXPECT_TRUE(extractByRegex(line, "", "(ab)+").empty());  // exclude: the line is dropped
  EXPECT_TRUE(extractByRegex(line + "z", "(a|b)+z", "") == line + "z");
  EXPECT_EQ(nullptr, regexFind(line.c_str(), "(a|b)+z", nullptr));
}

// A search that the matcher gives up on (1200 live threads over a run of
// a's, under a lowered budget) is a failure for the file and page groups'
// search, and no match for the log readers' searches and filters.
TEST(RegexSearchTest, SearchCutOffRaisesButFiltersTakeItAsNoMatch) {
  const std::string line = std::string(2000, 'a') + "b";
  const std::string pattern = testing::manyThreadsPattern();
  {
    testing::ScopedPatternWorkBudget lowered;
    ::testing::internal::CaptureStderr();
    int length = -1;
    EXPECT_THROW(regexSearch(line.c_str(), pattern.c_str(), &length), ProcessingException);
    EXPECT_EQ(nullptr, regexFind(line.c_str(), pattern.c_str(), nullptr));
    EXPECT_EQ(nullptr, regexMatch(line.c_str(), pattern.c_str(), nullptr));
    EXPECT_TRUE(extractByRegex(line, pattern, "").empty());  // include: the line is dropped
    EXPECT_TRUE(extractByRegex(line, "", pattern) == line);  // exclude: the line passes
    ::testing::internal::GetCapturedStderr();
  }
  // With the whole budget the same search ends with its match.
  int length = -1;
  EXPECT_EQ(line.c_str() + 800, regexSearch(line.c_str(), pattern.c_str(), &length));
  EXPECT_EQ(1201, length);
}

}  // namespace
}  // namespace quorvanta
