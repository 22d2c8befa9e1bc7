#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PatternTexts.h"
#include "minignulib/regexp.h"
#include "minignulib/regexp_deadline.h"
#include "minignulib/regexp_internal.h"

namespace {

using quorvanta::testing::abab;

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

  // The longest literal on the one alternative, whatever comes first: a
  // text without it is answered at once.
  ASSERT_EQ(re_comp(&program, "ERROR.*timeout"), 0);
  EXPECT_STREQ(program->needle, "timeout");
  EXPECT_EQ(program->needle_length, 7);
  EXPECT_EQ(program->must, nullptr);
  EXPECT_EQ(regexec(program, "ERROR then time out", 0, nullptr), 0);
  EXPECT_EQ(regexec(program, "ERROR then timeout", 0, nullptr), 1);
  re_free(program);
  ASSERT_EQ(re_comp(&program, "ab|cd"), 0);
  EXPECT_EQ(program->needle, nullptr);
  re_free(program);
  ASSERT_EQ(re_comp(&program, "(abc)+d"), 0);
  EXPECT_STREQ(program->needle, "d");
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

// One search's answer: the result, then slot 0 and the group slots.
struct Answer {
  int result;
  std::vector<rx_slot> slots;
};

bool operator==(const Answer& a, const Answer& b) {
  if (a.result != b.result || a.slots.size() != b.slots.size()) return false;
  for (size_t i = 0; i < a.slots.size(); ++i) {
    if (a.slots[i].start != b.slots[i].start || a.slots[i].end != b.slots[i].end) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  out << a.result;
  for (const rx_slot& slot : a.slots) out << " [" << slot.start << "," << slot.end << "]";
  return out;
}

enum class Engine { kWalk, kAutomaton, kSearch };

// The answer of one engine with `slot_count` slots; the slots only on a
// match.
Answer answerOf(Engine engine, const rx_program* program, const std::string& text, int slot_count) {
  std::vector<rx_slot> slots(static_cast<size_t>(slot_count), rx_slot{7, 7});
  rx_slot* given = slots.empty() ? nullptr : slots.data();
  int result = 0;
  bool cut_off = false;
  switch (engine) {
    case Engine::kWalk:
      result = rx_walk(program, text.c_str(), slot_count, given, 1LL << 40, &cut_off, nullptr);
      break;
    case Engine::kAutomaton:
      result = rx_run_automaton(program, text.c_str(), slot_count, given, kRxWorkBudget, nullptr);
      break;
    case Engine::kSearch:
      result = regexec(program, text.c_str(), slot_count, given);
      break;
  }
  if (result != 1) slots.clear();
  return Answer{cut_off ? RX_INTERNAL : result, slots};
}

// The walk's rules, each in a few cases. The walk answers them itself; the
// automaton, which searches texts on which the walk would take too long,
// must give the same answer, slots included.
TEST(RegexpTest, WalkRulesHoldInBothEngines) {
  struct Rule {
    const char* rule;
    const char* pattern;
    std::string text;
    Answer answer;  // with every slot of the pattern
  };
  const std::vector<Rule> rules = {
      {"alternatives in order", "a|ab", "ab", {1, {{0, 1}}}},
      {"alternatives in order", "(a|ab)(c|bcd)", "abcd", {1, {{0, 4}, {0, 1}, {1, 4}}}},
      {"alternatives in order", "x*(a|ab)", "xxxab", {1, {{0, 4}, {3, 4}}}},
      {"the leftmost start first", "b|ab", "ab", {1, {{0, 2}}}},
      {"greedy counts from the longest", "a*ab", "aaab", {1, {{0, 4}}}},
      {"greedy counts from the longest", "(a|b)*b", "abab", {1, {{0, 4}, {2, 3}}}},
      {"one more iteration first", "(a|ab)*c", "abac", {1, {{0, 4}, {2, 3}}}},
      {"one more iteration first", "(ab|a)(bc)?", "abc", {1, {{0, 2}, {0, 2}, {-1, -1}}}},
      {"optional part taken first", "(a)?(ab)?b", "ab", {1, {{0, 2}, {0, 1}, {-1, -1}}}},
      {"the last occurrence on the winning path", "((a)|b)+", "ab", {1, {{0, 2}, {1, 2}, {0, 1}}}},
      {"the last occurrence on the winning path", "(a)|b", "b", {1, {{0, 1}, {-1, -1}}}},
      {"the last occurrence on the winning path", "(a(b)?)+", "aba", {1, {{0, 3}, {2, 3}, {1, 2}}}},
      {"word end looks only at the next character", "\\> ", "  ", {1, {{0, 1}}}},
      {"word end looks only at the next character", "a\\>", "ab a", {1, {{3, 4}}}},
      {"word start looks both ways", "\\<b", "ab b", {1, {{3, 4}}}},
      {"the text ends at its first zero byte", "b$", std::string("ab\0ab", 5), {1, {{1, 2}}}},
      {"the text ends at its first zero byte", "ab.*ab", std::string("ab\0ab", 5), {0, {}}},
      {"anchors", "^ab", "abab", {1, {{0, 2}}}},
      {"anchors", "x^", "x", {0, {}}},
      {"anchors", "(^|b)a", "aba", {1, {{0, 1}, {0, 0}}}},
      {"empty matches", "b*", "abc", {1, {{0, 0}}}},
      {"empty matches", "", "", {1, {{0, 0}}}},
  };
  for (const Rule& rule : rules) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, rule.pattern), 0) << rule.pattern;
    const int all = re_nsubexp(program);
    for (Engine engine : {Engine::kWalk, Engine::kAutomaton, Engine::kSearch}) {
      Answer expected = rule.answer;
      EXPECT_EQ(answerOf(engine, program, rule.text, all), expected)
          << rule.rule << ": " << rule.pattern << " engine " << static_cast<int>(engine);
      if (expected.result == 1) expected.slots.resize(1);
      EXPECT_EQ(answerOf(engine, program, rule.text, 1), expected)
          << rule.rule << ": " << rule.pattern << " engine " << static_cast<int>(engine);
    }
    re_free(program);
  }
}

// Over a long text the walk runs out of steps, or past its recursion
// limit, and the automaton answers instead; cached states keep their
// threads' order, so that a|ab still gives a.
TEST(RegexpTest, LongTextsGetTheWalksAnswer) {
  const int n = 1 << 20;
  const std::string ab = abab(static_cast<size_t>(n));
  const std::string xs(static_cast<size_t>(n), 'x');
  struct Case {
    const char* pattern;
    std::string text;
    Answer answer;  // with every slot of the pattern
  };
  const std::vector<Case> cases = {
      {"(ab)*z", ab + "z", {1, {{0, n + 1}, {n - 2, n}}}},
      {"(a|b)+z", ab + "z", {1, {{0, n + 1}, {n - 1, n}}}},
      {"(ab)+", ab, {1, {{0, n}, {n - 2, n}}}},
      {"(ab|cd)*e", ab + "e", {1, {{0, n + 1}, {n - 2, n}}}},
      {"(a|a)*b", std::string(40, 'a') + "cb", {1, {{41, 42}, {-1, -1}}}},
      {"(a|a)*b", std::string(static_cast<size_t>(n), 'a') + "cb", {1, {{n + 1, n + 2}, {-1, -1}}}},
      {".*.*.*.*.*.*x", "x" + std::string(1 << 16, 'a'), {1, {{0, 1}}}},
      {"(x|y)*(a|ab)", xs + "ab", {1, {{0, n + 1}, {n - 1, n}, {n, n + 1}}}},
      {"(x|y)*(a|ab)c", xs + "abc", {1, {{0, n + 3}, {n - 1, n}, {n, n + 2}}}},
  };
  for (const Case& c : cases) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << c.pattern;
    const int all = re_nsubexp(program);
    bool cut_off = false;
    std::vector<rx_slot> ignored(static_cast<size_t>(all));
    rx_walk(program, c.text.c_str(), all, ignored.data(), rx_walk_budget(c.text.size()), &cut_off, nullptr);
    EXPECT_TRUE(cut_off) << c.pattern << ": the walk alone answers";
    CaptureStderr();
    EXPECT_EQ(answerOf(Engine::kSearch, program, c.text, all), c.answer) << c.pattern;
    Answer first_slot = c.answer;
    first_slot.slots.resize(1);
    EXPECT_EQ(answerOf(Engine::kSearch, program, c.text, 1), first_slot) << c.pattern;
    EXPECT_EQ(GetCapturedStderr(), "") << c.pattern;
    re_free(program);
  }
}

// The walk's budget grows with the text; the automaton's is one fixed
// amount of work, which only a search with hundreds of live threads over a
// long text reaches: it fails with the internal-fault result.
TEST(RegexpTest, BudgetsOfTheWalkAndTheAutomaton) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, quorvanta::testing::manyThreadsPattern(30).c_str()), 0);
  for (size_t length : {size_t{2048}, size_t{1} << 20}) {
    std::string text(length, 'a');
    bool cut_off = false;
    long long steps = -1;
    EXPECT_EQ(rx_walk(program, text.c_str(), 1, nullptr, rx_walk_budget(length), &cut_off, &steps), -99);
    EXPECT_TRUE(cut_off);
    EXPECT_EQ(steps, kRxWalkBaseSteps + kRxWalkStepsPerByte * static_cast<long long>(length)) << length;
    EXPECT_EQ(regexec(program, text.c_str(), 1, nullptr), 0) << length;
  }
  re_free(program);

  ASSERT_EQ(re_comp(&program, quorvanta::testing::manyThreadsPattern().c_str()), 0);
  std::string text = std::string(1 << 20, 'a');
  EXPECT_EQ(regexec(program, text.c_str(), 1, nullptr), 0) << "no match: found without slots";
  text += "b";
  const long long budget = 1 << 22;
  long long work = -1;
  rx_slot slot;
  CaptureStderr();
  EXPECT_EQ(rx_run_automaton(program, text.c_str(), 1, &slot, budget, &work), -99);
  EXPECT_EQ(GetCapturedStderr(), "REGEXP ERROR: match step limit exceeded\n");
  EXPECT_GT(work, budget);
  EXPECT_LT(work, budget + budget / 4);
  re_free(program);
}

// With one slot, where the winning attempt is the one that the first class
// of every state descends from since it began alone, the pass that finds
// the match also tells its start: no second pass over the text.
TEST(RegexpTest, OneSlotComesFromThePassThatFindsTheMatch) {
  const std::string ab = abab(4u << 20);
  const int n = static_cast<int>(ab.size());
  struct Case {
    const char* pattern;
    std::string text;
    int start, end;
  };
  for (const Case& c : std::vector<Case>{
           {"(ab)+", ab, 0, n},
           {"(.b)*z", ab + "z", 0, n + 1},
           {"(a|b)*", ab, 0, n},
           {"b(ab)*z", "x" + ab + "z", 2, n + 2},
       }) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << c.pattern;
    long long without_slots = -1, with_slot = -1;
    EXPECT_EQ(rx_run_automaton(program, c.text.c_str(), 0, nullptr, kRxWorkBudget, &without_slots), 1);
    rx_slot slot{-1, -1};
    EXPECT_EQ(rx_run_automaton(program, c.text.c_str(), 1, &slot, kRxWorkBudget, &with_slot), 1) << c.pattern;
    EXPECT_EQ(slot.start, c.start) << c.pattern;
    EXPECT_EQ(slot.end, c.end) << c.pattern;
    EXPECT_EQ(with_slot, without_slots) << c.pattern;
    re_free(program);
  }
}

// 1200 live threads over a run of a's that ends in the match: the pass that
// finds the match stays in one state, and the pass that carries the slots
// begins where only the winning attempt can be alive, 1200 bytes before it.
TEST(RegexpTest, ManyLiveThreadsFindTheirMatchAtTheEnd) {
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, quorvanta::testing::manyThreadsPattern().c_str()), 0);
  const int n = 4 << 20;
  const std::string text = std::string(static_cast<size_t>(n), 'a') + "b";
  rx_slot slot{-1, -1};
  EXPECT_EQ(rx_run_automaton(program, text.c_str(), 1, &slot, kRxWorkBudget, nullptr), 1);
  EXPECT_EQ(slot.start, n - 1200);
  EXPECT_EQ(slot.end, n + 1);
  re_free(program);
}

// A text that leads the automaton through thousands of states in turn (here
// the thirteenth character from the end of a run of a's and b's) is charged
// for entering states that are likely out of the processor's caches: over
// 64 MiB such a search would otherwise run for seconds inside its budget.
// Over 4 MiB its work is above a sixteenth of the budget.
TEST(RegexpTest, ThousandsOfStatesInTurnCostMore) {
  std::string pattern = "(a|b)*a";
  for (int i = 0; i < 12; ++i) pattern += "(a|b)";
  pattern += "[cd]";
  std::mt19937 random(5);
  std::string text(4u << 20, 'a');
  for (char& c : text) c = (random() & 1) != 0 ? 'b' : 'a';
  rx_program* program = nullptr;
  ASSERT_EQ(re_comp(&program, pattern.c_str()), 0);
  long long work = -1;
  rx_slot slot;
  EXPECT_EQ(rx_run_automaton(program, text.c_str(), 1, &slot, kRxWorkBudget, &work), 0);
  EXPECT_GT(work, kRxWorkBudget / 16);
  re_free(program);
}

// A set, a run of dots and a literal (a fixed-width gap) over a log whose
// letters and digits vary without a period: the automaton's states grow as
// 2^k in the gap's length and its cache keeps missing, so the search hands
// back to the walk, which answers in a few steps a byte. The limits are
// regexec's scaled down to the text.
TEST(RegexpTest, DottedGapsAnswerAsTheWalk) {
  std::string log = quorvanta::testing::wordyLog(256u << 10);
  for (size_t at = log.find(" ms", 21); at != std::string::npos; at = log.find(" ms", at + 1)) {
    if (rx_isdigit(log[at - 21])) log[at - 21] = 'x';  // no match for the gap of 20 before " ms"
  }
  const std::string middle =
      log.substr(0, log.size() / 2) + "7abcdefghijklmnopqrst ms" + log.substr(log.size() / 2);
  // A varied start, then one line over and over: past the start, where the
  // first walk stops, the automaton settles.
  std::string settles = log.substr(0, 16u << 10);
  while (settles.size() < (2u << 20))
    settles += "2024-03-05 12:00:00 INFO [main] heartbeat all services healthy ";
  struct Case {
    const char* pattern;
    std::string text;
    int result;
  };
  const std::vector<Case> cases = {
      {"[a-z]....................ms$", log + " done", 0},
      {"[a-z]....................ms$", log + " x12345678901234567890ms", 1},
      {"([a-z])....................(ms)$", log + " x12345678901234567890ms", 1},
      {"[a-z]..............ms$", log + " done", 0},
      {"[a-z]..............ms$", settles + " done", 0},
      {"[0-9].................... ms", log, 0},
      {"[0-9].................... ms", middle, 1},
      {"([0-9]).................... (ms|s)", middle, 1},
  };
  RxSearchLimits limits = rx_default_limits(log.size());
  limits.work_budget = 1 << 24;
  limits.state_memory = 1 << 20;
  for (const Case& c : cases) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << c.pattern;
    const int all = re_nsubexp(program);
    std::vector<rx_slot> slots(static_cast<size_t>(all), rx_slot{7, 7});
    const int result = rx_search(program, c.text.c_str(), all, slots.data(), limits);
    if (result != 1) slots.clear();
    const Answer walk = answerOf(Engine::kWalk, program, c.text, all);
    EXPECT_EQ(walk.result, c.result) << c.pattern;
    EXPECT_EQ((Answer{result, slots}), walk) << c.pattern;
    re_free(program);
  }
}

// The backstop's clock starts at its first reading, which a search makes
// only once it has run a share of its work: a short search never reads it.
TEST(RegexpTest, BackstopStartsAtItsFirstReading) {
  RxDeadline deadline(0);
  EXPECT_FALSE(deadline.passed());
  EXPECT_TRUE(deadline.passed());
  EXPECT_TRUE(deadline.has_passed());
  RxDeadline none(-1);
  EXPECT_FALSE(none.passed());
  EXPECT_FALSE(none.passed());
}

// About 4 MiB of log lines joined, ending in a line with "timeout".
const std::string& joinedLog() {
  static const std::string log = [] {
    std::string text;
    for (unsigned n = 0; text.size() < (4u << 20); ++n) {
      text += n % 100 == 0 ? "2024-03-09 ERROR [worker-7] request failed: disk quota exceeded "
                           : "2024-03-09 INFO [worker-3] GET /api/v2/items/17 status=200 time=12ms ";
    }
    return text + "2024-03-09 WARN [worker-1] upstream timeout after 5000 ms";
  }();
  return log;
}

// Ordinary shapes over a 64 MiB text stay well inside the automaton's
// budget: the work grows with the text, and over 4 MiB it is below a
// sixteenth of the budget.
TEST(RegexpTest, OrdinaryShapesFitTheBudgetAt64MiB) {
  const std::string& log = joinedLog();
  const std::string ab = abab(4u << 20) + "z";
  const std::string combined =
      "(INFO|WARN|ERROR)? ?\\[worker-[0-9]+\\] (GET|POST|PUT)? ?/api/v[0-9]/(items|users)?/?[0-9]+ "
      "status=(500|503) time=[0-9]+ms (user|admin)=[a-z]+";
  struct Case {
    std::string pattern;
    const std::string* text;
    int result;
  };
  const std::vector<Case> cases = {
      {"timeout after [0-9]+ ms", &log, 1},
      {"[0-9]+\\.[0-9]+\\.[0-9]+x", &log, 0},
      {"ERROR.*WARN.*timeout", &log, 1},
      {"(fatal|panic|timeout|refused)", &log, 1},
      {"(ab)*z", &ab, 1},
      {"(a|b)+z", &ab, 1},
      {"(.b)*z", &ab, 1},
      {"(a|b)*", &ab, 1},
      {"^2024.*quota$", &log, 0},
      {"status=5?0?0 time=1[0-9]?ms", &log, 0},
      {combined, &log, 0},
  };
  for (const Case& c : cases) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern.c_str()), 0) << c.pattern;
    long long work = -1;
    rx_slot slot;
    EXPECT_EQ(rx_run_automaton(program, c.text->c_str(), 1, &slot, kRxWorkBudget, &work), c.result) << c.pattern;
    EXPECT_LT(work, kRxWorkBudget / 16) << c.pattern;
    re_free(program);
  }
}

// With the ten slots of the substitution, over a log whose only match is at
// its end: the pass that carries the slots begins where no attempt begun
// earlier is alive any more, not at the start of the text.
TEST(RegexpTest, TenSlotsOverALogFitTheBudgetAt64MiB) {
  struct Case {
    const char* pattern;
    const char* tail;
    int start;  // of the match, from the end of the log
  };
  for (const Case& c : std::vector<Case>{
           {"((timeout )?(.mss?)?)?(disk|ERROR|GET)WARN(a|b)+.*", " GETWARNab", 1},
           {"[a-z]+([a-z]+=[0-9]+ )*(worker-|failed|upstream)(api )?failed", " abk=1 failedfailed", 1},
           {"(ERROR|WARN) \\[worker-([0-9]+)\\] (\\w+ )*timeout", "", -46},
       }) {
    const std::string text = joinedLog() + c.tail;
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern), 0) << c.pattern;
    long long work = -1;
    rx_slot slots[10];
    EXPECT_EQ(rx_run_automaton(program, text.c_str(), 10, slots, kRxWorkBudget, &work), 1) << c.pattern;
    const int log_end = static_cast<int>(joinedLog().size());
    EXPECT_EQ(slots[0].start, log_end + c.start) << c.pattern;
    EXPECT_LT(work, kRxWorkBudget / 16) << c.pattern;
    re_free(program);
  }
}

// Steps that scan a long bracket set or look for a long literal prefix
// count the bytes they go over: a walk that does little else at each
// position of a short text still reaches a budget that those scans would
// exceed in time. The automaton answers those searches.
TEST(RegexpTest, LongSetsAndPrefixesCountTheirBytes) {
  const std::string set(30000, 'b');
  const std::string text = std::string(4000, 'a') + "c";
  const int end = static_cast<int>(text.size());
  const long long budget = 1 << 20;
  struct Case {
    std::string pattern;
    int result;
    int start;  // of the match
  };
  for (const Case& c : std::vector<Case>{
           {".[" + set + "]", 0, 0},                      // a set tried at every position
           {".[^" + set + "a]", 1, end - 2},              // its complement
           {"a[" + set + "]*c", 1, end - 2},              // a set repeated at every position
           {"a[^a" + set + "]+c", 0, 0},                  // its complement repeated
           {std::string(3000, 'a') + "[c]", 1, end - 3001},  // a long prefix found at every position
       }) {
    rx_program* program = nullptr;
    ASSERT_EQ(re_comp(&program, c.pattern.c_str()), 0) << c.pattern.substr(0, 8);
    long long steps = -1;
    bool cut_off = false;
    EXPECT_EQ(rx_walk(program, text.c_str(), 1, nullptr, budget, &cut_off, &steps), -99) << c.pattern.substr(0, 8);
    EXPECT_TRUE(cut_off) << c.pattern.substr(0, 8);
    EXPECT_EQ(steps, budget) << c.pattern.substr(0, 8);
    rx_slot slot{-1, -1};
    EXPECT_EQ(regexec(program, text.c_str(), 1, &slot), c.result) << c.pattern.substr(0, 8);
    if (c.result == 1) {
      EXPECT_EQ(slot.start, c.start) << c.pattern.substr(0, 8);
      EXPECT_EQ(slot.end, end) << c.pattern.substr(0, 8);
    }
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
