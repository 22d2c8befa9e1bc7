#include <gtest/gtest.h>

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
  EXPECT_EQ(std::vector<std::string>{"DEBUG re_comp failed."}, logger.lines);
}

}  // namespace
}  // namespace quorvanta
