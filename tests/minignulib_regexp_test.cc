#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "minignulib/regexp.h"
#include "minignulib/regexp_internal.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct MatchCase {
  const char* pattern;
  std::string text;
  int result;
  int start, end;              // slot 0
  int group_start, group_end;  // slot 1
};

std::string show(const MatchCase& c) { return std::string("pattern [") + c.pattern + "] text [" + c.text + "]"; }

TEST(RegexpTest, MatchTable) {
  const std::vector<MatchCase> cases = {
      {"", "abc", 1, 0, 0, -1, -1},
      {"", "", 1, 0, 0, -1, -1},
      {"ab*", "abbbc", 1, 0, 4, -1, -1},
      {"(ab)*", "ababx", 1, 0, 4, 2, 4},
      {"a|ab", "ab", 1, 0, 1, -1, -1},
      {"x^", "x", 0, -1, -1, -1, -1},
      {"x^", "ax", 0, -1, -1, -1, -1},
      {"a$", "aba", 1, 2, 3, -1, -1},
      {"a$", "ab", 0, -1, -1, -1, -1},
      {"^abc", "abcabc", 1, 0, 3, -1, -1},
      {"^abc", "xabc", 0, -1, -1, -1, -1},
      {"[]a]", "x]", 1, 1, 2, -1, -1},
      {"[]a]", "xa", 1, 1, 2, -1, -1},
      {"[a-]", "x-", 1, 1, 2, -1, -1},
      {"[a-c]+", "xxbcaz", 1, 2, 5, -1, -1},
      {"[^abc]", "abcd", 1, 3, 4, -1, -1},
      {"[^abc]", "abc", 0, -1, -1, -1, -1},
      {"[\\]", "a\\b", 1, 1, 2, -1, -1},
      {"\\d+", "ab123c", 1, 2, 5, -1, -1},
      {"\\D", "12a", 1, 2, 3, -1, -1},
      {"\\W", "_ x", 1, 1, 2, -1, -1},
      {"\\M", "ab-", 1, 2, 3, -1, -1},
      {"\\s+", "a \t b", 1, 1, 4, -1, -1},
      {"\\n", "ab,c", 1, 2, 3, -1, -1},
      {"\\c", "abc", 0, -1, -1, -1, -1},
      {".", "", 0, -1, -1, -1, -1},
      {"\\<ab", "x ab", 1, 2, 4, -1, -1},
      {"\\<ab", "xab", 0, -1, -1, -1, -1},
      {"x\\>", "xy x.", 1, 3, 4, -1, -1},
      {"x\\>", "xy", 0, -1, -1, -1, -1},
      {"a\\.b", "axb a.b", 1, 4, 7, -1, -1},
      {"\\\\", "a\\b", 1, 1, 2, -1, -1},
      {"\\t", "tab", 1, 0, 1, -1, -1},
      {"\\1", "a1", 1, 1, 2, -1, -1},
      {"{a}", "x{a}", 1, 1, 4, -1, -1},
      {"a.c", "abc", 1, 0, 3, -1, -1},
      {"colou?r", "color", 1, 0, 5, -1, -1},
      {"(a)?b", "b", 1, 0, 1, -1, -1},
      {"(a|b)+c", "xababc", 1, 1, 6, 4, 5},
      {"h(e|a)llo", "say hallo", 1, 4, 9, 5, 6},
      {"(x|y)*z", "xyxw", 0, -1, -1, -1, -1},
      {".*foo", "xxfooyyfoo", 1, 0, 10, -1, -1},
      {"b*", "abc", 1, 0, 0, -1, -1},
      {"a+b", "caaab", 1, 1, 5, -1, -1},
      {"[0-9]+\\.[0-9]+", "v 10.25 x", 1, 2, 7, -1, -1},
      {"abc", "xxabxabcx", 1, 5, 8, -1, -1},
      {"(err|warn)[a-z]* ([0-9]+)", "x: warning 42", 1, 3, 13, 3, 7},
      {"\xe9t\xe9", "caf\xe9t\xe9", 1, 3, 6, -1, -1},
      {"[\xe0-\xef]+", "na\xefve", 1, 2, 3, -1, -1},
  };
  for (const MatchCase& c : cases) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << show(c);
    rx_slot slots[3] = {{7, 7}, {7, 7}, {7, 7}};
    EXPECT_EQ(regexec(program, c.text.c_str(), 2, slots), c.result) << show(c);
    if (c.result == 1) {
      EXPECT_EQ(slots[0].start, c.start) << show(c);
      EXPECT_EQ(slots[0].end, c.end) << show(c);
      EXPECT_EQ(slots[1].start, c.group_start) << show(c);
      EXPECT_EQ(slots[1].end, c.group_end) << show(c);
    }
    EXPECT_EQ(slots[2].start, 7) << "slot beyond the count touched: " << show(c);
    re_free(program);
  }
}

struct CompileErrorCase {
  std::string pattern;
  int result;
  const char* message;
};

TEST(RegexpTest, CompileErrorsReturnCodeAndPrintMessage) {
  std::string groups_255, groups_256;
  for (int i = 0; i < 255; ++i) groups_255 += "(a)";
  groups_256 = groups_255 + "(a)";
  const std::vector<CompileErrorCase> cases = {
      {"[z-a]", -5, "invalid [] range"},
      {"[abc", -6, "unmatched []"},
      {"[]", -6, "unmatched []"},
      {"a**", -7, "nested *?+"},
      {"a??", -7, "nested *?+"},
      {"*a", -7, "?+* follows nothing"},
      {"a|+", -7, "?+* follows nothing"},
      {"(a*)*", -7, "*+ operand could be empty"},
      {"(a?)+", -7, "*+ operand could be empty"},
      {"^*", -7, "*+ operand could be empty"},
      {"(", -4, "unterminated ()"},
      {"(ab|c", -4, "unterminated ()"},
      {")", -4, "unmatched ()"},
      {"a)b", -4, "unmatched ()"},
      {"ab\\", -8, "trailing \\"},
      {groups_256, -99, "Too many ()"},
      {std::string(33000, 'a'), -2, "regexp too big"},
  };
  for (const CompileErrorCase& c : cases) {
    rx_program* program = reinterpret_cast<rx_program*>(0x1);
    CaptureStderr();
    int result = re_comp(&program, c.pattern.c_str());
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, c.result) << c.pattern.substr(0, 40);
    EXPECT_EQ(err, std::string("REGEXP ERROR: ") + c.message + "\n") << c.pattern.substr(0, 40);
    EXPECT_EQ(program, reinterpret_cast<rx_program*>(0x1)) << "stored on failure";
  }

  for (const char* ok : {"(a)?", "[a-a]x", "a?", "(a|)x", "^", "$"}) {
    rx_program* program = nullptr;
    EXPECT_EQ(re_comp(&program, ok), 0) << ok;
    re_free(program);
  }
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, groups_255.c_str()), 0);
  EXPECT_EQ(re_nsubexp(program), 256);
  re_free(program);

  CaptureStderr();
  EXPECT_EQ(re_comp(nullptr, "a"), -1);
  EXPECT_EQ(re_comp(&program, nullptr), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "REGEXP ERROR: Invalid out regexp pointer\nREGEXP ERROR: Invalid expression\n");
}

TEST(RegexpTest, GroupsAboveNineUseLongFormAndOnlyGivenSlotsAreSet) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"), 0);
  EXPECT_EQ(re_nsubexp(program), 13);
  rx_slot slots[14];
  slots[13] = {5, 5};
  ASSERT_EQ(regexec(program, "xabcdefghijkl", 13, slots), 1);
  EXPECT_EQ(slots[0].start, 1);
  EXPECT_EQ(slots[0].end, 13);
  for (int g = 1; g <= 12; ++g) {
    EXPECT_EQ(slots[g].start, g) << g;
    EXPECT_EQ(slots[g].end, g + 1) << g;
  }
  EXPECT_EQ(slots[13].start, 5);

  ASSERT_EQ(regexec(program, "xabcdefghijkl", 0, nullptr), 1);
  re_free(program);
}

TEST(RegexpTest, SearchHints) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, "abc+d"), 0);
  EXPECT_EQ(program->start_char, 'a');
  EXPECT_EQ(program->must, nullptr);
  re_free(program);

  ASSERT_EQ(re_comp(&program, "^x"), 0);
  EXPECT_EQ(program->anchored, 1);
  re_free(program);

  ASSERT_EQ(re_comp(&program, ".*ab[0-9]cd"), 0);
  ASSERT_NE(program->must, nullptr);
  EXPECT_STREQ(program->must, "cd");
  EXPECT_EQ(program->must_length, 2);
  EXPECT_EQ(regexec(program, "xxab1ce", 0, nullptr), 0);
  EXPECT_EQ(regexec(program, "xxab1cd", 0, nullptr), 1);
  re_free(program);

  ASSERT_EQ(re_comp(&program, "(GET|POST) /"), 0);
  EXPECT_EQ(program->has_first_set, 1);
  EXPECT_TRUE(rx_set_has(program->first_set, 'G'));
  EXPECT_TRUE(rx_set_has(program->first_set, 'P'));
  EXPECT_FALSE(rx_set_has(program->first_set, 'x'));
  re_free(program);

  ASSERT_EQ(re_comp(&program, "x*y?"), 0);
  EXPECT_EQ(program->has_first_set, 0);
  re_free(program);
}

TEST(RegexpTest, BadArgumentsAndCorruptedProgram) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, "a"), 0);
  CaptureStderr();
  EXPECT_EQ(regexec(nullptr, "a", 0, nullptr), -1);
  EXPECT_EQ(regexec(program, nullptr, 0, nullptr), -1);
  EXPECT_EQ(re_nsubexp(nullptr), -1);
  rx_code(program)[0] = 0;
  EXPECT_EQ(regexec(program, "a", 0, nullptr), -1);
  EXPECT_EQ(re_nsubexp(program), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "REGEXP ERROR: NULL argument to regexec\n"
            "REGEXP ERROR: NULL argument to regexec\n"
            "REGEXP ERROR: NULL argument to re_nsubexp\n"
            "REGEXP ERROR: corrupted regexp\n"
            "REGEXP ERROR: corrupted regexp\n");
  re_free(program);
}

// Patterns arrive from remote requests: exponential backtracking and deep
// recursion end the search with the internal-fault result.
TEST(RegexpTest, RunawaySearchesFailInsteadOfHanging) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, "(a|a)*b"), 0);
  std::string text = std::string(40, 'a') + "cb";
  CaptureStderr();
  EXPECT_EQ(regexec(program, text.c_str(), 2, nullptr), -99);
  EXPECT_EQ(GetCapturedStderr(), "REGEXP ERROR: match step limit exceeded\n");
  re_free(program);

  ASSERT_EQ(re_comp(&program, "(ab|cd)*e"), 0);
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "ab";
  deep += "e";
  CaptureStderr();
  EXPECT_EQ(regexec(program, deep.c_str(), 2, nullptr), -99);
  EXPECT_EQ(GetCapturedStderr(), "REGEXP ERROR: match recursion too deep\n");
  // A short text of the same form still matches.
  rx_slot slots[2];
  EXPECT_EQ(regexec(program, "xababcde", 2, slots), 1);
  EXPECT_EQ(slots[0].start, 1);
  EXPECT_EQ(slots[1].start, 5);
  re_free(program);
}

// "a?" n times, "a" n times, then "[bc]": every attempt over a run of a's
// backtracks through 2^n choices.
std::string optionalRunPattern(int n) {
  std::string pattern;
  for (int i = 0; i < n; ++i) pattern += "a?";
  return pattern + std::string(static_cast<size_t>(n), 'a') + "[bc]";
}

// The budget is one fixed number of steps: a runaway search takes exactly as
// many over a short text as over a long one, and a long text with a large
// pattern gets no more.
TEST(RegexpTest, StepBudgetDoesNotGrowWithTextOrPattern) {
  const long long budget = 1 << 16;
  for (int n : {30, 600}) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, optionalRunPattern(n).c_str()), 0);
    for (size_t length : {size_t{2048}, size_t{1} << 20}) {
      std::string text(length, 'a');
      long long steps = -1;
      CaptureStderr();
      EXPECT_EQ(rx_exec(program, text.c_str(), 1, nullptr, budget, &steps), -99) << n << " " << length;
      EXPECT_EQ(GetCapturedStderr(), "REGEXP ERROR: match step limit exceeded\n");
      EXPECT_EQ(steps, budget) << n << " " << length;
    }
    re_free(program);
  }

  // regexec's own budget is the same fixed number.
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, optionalRunPattern(600).c_str()), 0);
  std::string text(1 << 20, 'a');
  long long steps = -1;
  CaptureStderr();
  EXPECT_EQ(rx_exec(program, text.c_str(), 1, nullptr, kRxStepBudget, &steps), -99);
  GetCapturedStderr();
  EXPECT_EQ(steps, kRxStepBudget);
  re_free(program);
}

// A search that finds its match, or scans a long text without one, reports
// the steps it took, well inside the budget.
TEST(RegexpTest, LinearSearchesStayInsideTheBudget) {
  std::string text;
  while (text.size() < (4u << 20)) text += "GET /api/v2/items/17 status=200 time=12ms ";
  struct Case {
    const char* pattern;
    int result;
  } cases[] = {
      {"status=5[0-9][0-9]", 0},
      {"time=[0-9]+xs", 0},
      {"x*$", 1},
      {"(GET|POST) /api/v[0-9]/[a-z]+/[0-9]+ status=5", 0},
  };
  for (const Case& c : cases) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << c.pattern;
    long long steps = -1;
    EXPECT_EQ(rx_exec(program, text.c_str(), 1, nullptr, kRxStepBudget, &steps), c.result) << c.pattern;
    // The same search over a 64 MiB text fits the budget.
    EXPECT_LT(static_cast<double>(steps) * (64 << 20) / static_cast<double>(text.size()),
              static_cast<double>(kRxStepBudget))
        << c.pattern;
    re_free(program);
  }
}

// Steps that scan a long bracket set or look for a long literal prefix
// count the bytes they go over: a search that does little else at each
// position of a short text still reaches a budget that those scans would
// exceed in time.
TEST(RegexpTest, LongSetsAndPrefixesCountTheirBytes) {
  const std::string set(30000, 'b');
  const std::string text(64 << 10, 'a');
  const long long budget = 1 << 22;
  for (const std::string& pattern : {
           ".[" + set + "]",                // a set tried at every position
           ".[^" + set + "a]",              // its complement
           "a[" + set + "]*c",              // a set repeated at every position
           "a[^a" + set + "]+c",            // its complement repeated
           std::string(3000, 'a') + "[c]",  // a long prefix found at every position
       }) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, pattern.c_str()), 0) << pattern.substr(0, 8);
    long long steps = -1;
    CaptureStderr();
    EXPECT_EQ(rx_exec(program, text.c_str(), 1, nullptr, budget, &steps), -99) << pattern.substr(0, 8);
    GetCapturedStderr();
    EXPECT_EQ(steps, budget) << pattern.substr(0, 8);
    re_free(program);
  }
}

TEST(RegexpTest, ErrorTexts) {
  const std::vector<std::pair<int, const char*>> texts = {
      {0, "no errors detected"},
      {5, "no errors detected"},
      {-1, "invalid argument"},
      {-2, "regular expression too big"},
      {-3, "out of memory"},
      {-4, "parenteses () not balanced"},
      {-5, "invalid character range"},
      {-6, "brackets [] not balanced"},
      {-7, "quantifier operator invalid"},
      {-8, "invalid escape \\ sequence"},
      {-99, "internal error!"},
      {-42, "unknown error code (0xffffffd6)!"},
  };
  char buffer[80];
  for (const auto& t : texts) {
    rx_error_text(t.first, nullptr, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, t.second) << t.first;
  }
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  rx_error_text(-1, nullptr, small, sizeof(small));
  EXPECT_STREQ(small, "inva");
}

TEST(RegexpTest, Substitution) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, "(\\w+)@(\\w+)"), 0);
  const char* text = "mail bob@host now";
  const char* tmpl = "<\\2:\\1> & \\& \\\\ \\x \\7";
  rx_slot slots[10];
  int size = regsub_size(program, text, tmpl, slots);
  const std::string expected = "<host:bob> bob@host & \\ \\x ";
  ASSERT_EQ(size, static_cast<int>(expected.size()) + 1);
  std::vector<char> dest(size);
  EXPECT_EQ(regsub(text, tmpl, slots, dest.data(), dest.size()), 1);
  EXPECT_EQ(std::string(dest.data()), expected);

  char small[4];
  CaptureStderr();
  EXPECT_EQ(regsub(text, tmpl, slots, small, sizeof(small)), -2);
  GetCapturedStderr();
  EXPECT_STREQ(small, "");

  char* out = nullptr;
  EXPECT_EQ(regsub_alloc(program, text, "[&]", &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "[bob@host]");
  rx_free(out);

  out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(regsub_alloc(program, "no address", "&", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(regsub_size(program, "no address", "&", slots), 0);

  CaptureStderr();
  EXPECT_EQ(regsub_alloc(program, nullptr, "&", &out), -1);
  EXPECT_EQ(regsub(text, nullptr, slots, small, sizeof(small)), -1);
  rx_slot past_end[10] = {{0, 99}};
  EXPECT_EQ(regsub("short", "&", past_end, small, sizeof(small)), -99);
  EXPECT_EQ(GetCapturedStderr(),
            "REGEXP ERROR: NULL parameter to regsub\n"
            "REGEXP ERROR: NULL parameter to regsub\n"
            "REGEXP ERROR: damaged match string\n");
  re_free(program);
}

TEST(RegexpTest, ClassPredicatesFollowThePosixLocaleOverBytes) {
  EXPECT_TRUE(rx_isword('_'));
  EXPECT_FALSE(rx_isalnum('_'));
  EXPECT_TRUE(rx_ispunct(','));
  EXPECT_FALSE(rx_ispunct('\n'));
  EXPECT_TRUE(rx_isspace('\v'));
  EXPECT_TRUE(is_blank_char('\t'));
  EXPECT_FALSE(rx_isblank('\n'));
  EXPECT_TRUE(rx_iscntrl(127));
  EXPECT_TRUE(rx_isxdigit('F'));
  EXPECT_FALSE(rx_isxdigit('g'));
  for (int c = 0x80; c < 0x100; ++c) {
    for (int i = 0; rx_class_table[i] != nullptr; ++i) EXPECT_FALSE(rx_class_table[i](c)) << c;
  }
  EXPECT_EQ(rx_class_table[13], nullptr);
}

TEST(RegexpTest, FindAndExtract) {
  int length = -1;
  const char* text = "size: 1024 bytes";
  EXPECT_EQ(regex_find(text, "[0-9]+", &length), text + 6);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(regex_find(text, "xyz", &length), nullptr);
  EXPECT_EQ(length, 0);
  int status = 0;
  CaptureStderr();
  EXPECT_EQ(regex_find(text, "(", &length, &status), nullptr);
  GetCapturedStderr();
  EXPECT_EQ(status, -4);
  EXPECT_EQ(regex_find(text, "", nullptr), text);

  EXPECT_EQ(regex_extract("error 42 in disk", "[0-9]+", ""), "42");
  EXPECT_EQ(regex_extract("error 42 in disk", "[0-9]+", "warn"), "error 42 in disk");
  EXPECT_EQ(regex_extract("error 42 in disk", "[0-9]+", "disk"), "");
  EXPECT_EQ(regex_extract("error 42 in disk", "x*", ""), "") << "an empty match does not pass";
  EXPECT_EQ(regex_extract("error 42 in disk", "nope", "warn"), "");
  EXPECT_EQ(regex_extract("error 42 in disk", "", "warn"), "error 42 in disk");
  EXPECT_EQ(regex_extract("error 42 in disk", "", ""), "");
  EXPECT_EQ(regex_extract("", "x*", "y"), "");

  static int calls;
  calls = 0;
  auto counting = [](const char* t, const char* p, int* l) {
    ++calls;
    return regex_find(t, p, l);
  };
  EXPECT_EQ(regex_extract("abc", "b", "z", counting), "abc");
  EXPECT_EQ(calls, 2);
}

}  // namespace
