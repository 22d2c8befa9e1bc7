/*
 * Checks that quoteArgument and splitCommandLine are inverses, and that splitting follows the
 * Windows rules for blanks, quotes and backslashes.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace quorvanta {
namespace platform {
namespace {

TEST(CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::string> arguments = {
      "",
      "plain",
      "with blank",
      "\ttab",
      "quote\"inside",
      "\"",
      "trailing\\",
      "two\\\\",
      "back\\\"quote",
      "C:\\Program Files\\quorvanta\\",
      "Quorvanta \"Agent\" & | ; $(x) `y` ..",
  };
  std::string line;
  // The blank after each argument separates it from the next, so the empty first argument survives
  // only if quoting gives it a visible form.
  for (const std::string& argument : arguments) line += quoteArgument(argument) + " ";
  EXPECT_EQ(arguments, splitCommandLine(line));
}

TEST(CommandLineTest, SplitsLikeTheWindowsCommandLine) {
  // Backslashes are special just before a quote: two of them give one and the quote still opens,
  // while a single one makes the quote literal. Elsewhere they stay, so a\\b keeps both.
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"end\\", {"end\\"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.words, splitCommandLine(c.line)) << c.line;
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
