// Regular-expression search over a 64 MiB synthetic log, line by line, against
// the C library's POSIX regexec on the same lines in the same run. Counter
// "ratio" = C library time / our time (target: at least 1.0).
//
// Searches over the file group's text (an application log joined without its
// line ends, 1 % ERROR lines) against "grep -E -c" over the same text as one
// line (C locale) in the same run: figure "MiB_per_s", reference
// "grep_MiB_per_s", "ratio" = grep's time / ours (target: at least 1.0);
// "ms" is our time per search (target: below 1000 at 64 MiB).
//
// The runaway benchmarks report their time in ms against the 2000 ms limit
// that any search must end within; their "ratio" is time / limit (target:
// below 1.0). Each must give the walk's answer ("result"); the rows marked
// so may instead be cut off (-99), their live threads being too many.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/PatternTexts.h"
#include "SummaryRow.h"
#include "timing.h"
#include "minignulib/regexp.h"

namespace {

constexpr size_t kLogSize = 64u << 20;
constexpr double kRunawayLimitMs = 2000.0;

// The log as zero-terminated lines in one block.
struct Log {
  std::string block;
  std::vector<size_t> lines;
};

const Log& log_lines() {
  static const Log log = [] {
    const char* levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    const char* methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};
    const char* nouns[] = {"items", "users", "orders", "metrics", "config"};
    const char* users[] = {"alice", "bob", "carol", "dave"};
    Log l;
    l.block.reserve(kLogSize + 256);
    uint32_t x = 7;
    auto next = [&x](uint32_t n) {
      x = x * 1664525u + 1013904223u;
      return (x >> 8) % n;
    };
    char line[256];
    while (l.block.size() < kLogSize) {
      int status = next(10) == 0 ? 500 + static_cast<int>(next(4)) : 200 + static_cast<int>(next(5));
      int length;
      if (next(25) == 0) {
        length = std::snprintf(line, sizeof(line),
                               "2024-03-%02u %02u:%02u:%02u.%03u %s [worker-%u] upstream timeout after %u ms", next(28) + 1,
                               next(24), next(60), next(60), next(1000), levels[next(4)], next(64), next(5000));
      } else {
        length = std::snprintf(line, sizeof(line),
                               "2024-03-%02u %02u:%02u:%02u.%03u %s [worker-%u] %s /api/v%u/%s/%u status=%d time=%ums user=%s",
                               next(28) + 1, next(24), next(60), next(60), next(1000), levels[next(4)], next(64),
                               methods[next(5)], next(3) + 1, nouns[next(5)], next(100000), status, next(900),
                               users[next(4)]);
      }
      l.lines.push_back(l.block.size());
      l.block.append(line, static_cast<size_t>(length));
      l.block.push_back('\0');
    }
    return l;
  }();
  return log;
}

void scan_against_libc(benchmark::State& state, const char* pattern) {
  const Log& log = log_lines();
  rx_program* ours = nullptr;
  regex_t theirs;
  if (re_comp(&ours, pattern) != 0 || regcomp(&theirs, pattern, REG_EXTENDED) != 0) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  double ours_total = 0, reference_total = 0;
  long ours_matches = 0, reference_matches = 0;
  for (auto _ : state) {
    ours_matches = reference_matches = 0;
    double t = seconds([&] {
      rx_slot slot;
      for (size_t at : log.lines) ours_matches += regexec(ours, log.block.data() + at, 1, &slot) == 1;
    });
    reference_total += seconds([&] {
      regmatch_t match;
      for (size_t at : log.lines) reference_matches += ::regexec(&theirs, log.block.data() + at, 1, &match, 0) == 0;
    });
    ours_total += t;
    state.SetIterationTime(t);
  }
  if (ours_matches != reference_matches) state.SkipWithError("match counts differ from the C library's");
  double mib = static_cast<double>(log.block.size()) * state.iterations() / (1 << 20);
  state.counters["matches"] = static_cast<double>(ours_matches);
  state.counters["MiB_per_s"] = mib / ours_total;
  state.counters["libc_MiB_per_s"] = mib / reference_total;
  state.counters["ratio"] = reference_total / ours_total;
  re_free(ours);
  regfree(&theirs);
  nameSummaryRow(state, "MiB_per_s", "libc_MiB_per_s");
}

void BM_Regexp_LiteralPrefix(benchmark::State& state) { scan_against_libc(state, "timeout after [0-9]+ ms"); }

void BM_Regexp_AlternationAndClasses(benchmark::State& state) {
  scan_against_libc(state, "(GET|POST|DELETE) /api/v[0-9]/[a-z]+/[0-9]+ status=5[0-9][0-9]");
}

// The file group's text of about `bytes`: an application log without
// "timeout", its lines joined without their line ends; `timeout` says where
// the one line that holds "timeout" goes.
enum class Timeout { kAbsent, kAtStart, kAtEnd };

const std::string& joined_log(size_t bytes, Timeout timeout) {
  static std::map<std::pair<size_t, Timeout>, std::string> texts;
  std::string& text = texts[{bytes, timeout}];
  if (!text.empty()) return text;
  const std::string line = "2024-03-09 12:00:01 WARN [worker-1] upstream timeout after 5000 ms";
  if (timeout == Timeout::kAtStart) text = line;
  std::string log = quorvanta::testing::applicationLog(bytes);
  for (char c : log) {
    if (c != '\n') text += c;
  }
  if (timeout == Timeout::kAtEnd) text += line;
  return text;
}

// Seconds of "grep -E -c" (C locale) over the text written as one line, and
// the count that it printed.
double grep_seconds(const std::string& text, const char* pattern, long* count) {
  const char* base = getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base ? base : "/tmp") + "/qvgrep.XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path.c_str(), std::ios::binary) << text << '\n';
  std::string command = std::string("LC_ALL=C grep -E -c '") + pattern + "' '" + path + "'";
  *count = -1;
  double t = seconds([&] {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    if (fscanf(pipe, "%ld", count) != 1) *count = -1;
    pclose(pipe);
  });
  unlink(path.c_str());
  return t;
}

// The file group's search (compile, one slot, release) over the text,
// against grep over the same text.
void joined_against_grep(benchmark::State& state, const char* pattern, const std::string& text) {
  double ours_total = 0, grep_total = 0;
  long ours_count = 0, grep_count = 0;
  for (auto _ : state) {
    int length = 0;
    double t = seconds([&] { ours_count = regex_find(text.c_str(), pattern, &length) != nullptr ? 1 : 0; });
    ours_total += t;
    state.SetIterationTime(t);
    grep_total += grep_seconds(text, pattern, &grep_count);
  }
  if (ours_count != grep_count) state.SkipWithError("the answer differs from grep's");
  double mib = static_cast<double>(text.size()) * state.iterations() / (1 << 20);
  state.counters["result"] = static_cast<double>(ours_count);
  state.counters["ms"] = ours_total * 1000 / state.iterations();
  state.counters["MiB_per_s"] = mib / ours_total;
  state.counters["grep_MiB_per_s"] = mib / grep_total;
  state.counters["ratio"] = grep_total / ours_total;
  nameSummaryRow(state, "MiB_per_s", "grep_MiB_per_s");
}

void BM_Regexp_Joined_ErrorTimeoutAbsent_4MiB(benchmark::State& state) {
  joined_against_grep(state, "ERROR.*timeout", joined_log(4u << 20, Timeout::kAbsent));
}

void BM_Regexp_Joined_ErrorTimeoutAbsent_64MiB(benchmark::State& state) {
  joined_against_grep(state, "ERROR.*timeout", joined_log(64u << 20, Timeout::kAbsent));
}

void BM_Regexp_Joined_ErrorTimeoutAtEnd_4MiB(benchmark::State& state) {
  joined_against_grep(state, "ERROR.*timeout", joined_log(4u << 20, Timeout::kAtEnd));
}

void BM_Regexp_Joined_ErrorTimeoutAtEnd_64MiB(benchmark::State& state) {
  joined_against_grep(state, "ERROR.*timeout", joined_log(64u << 20, Timeout::kAtEnd));
}

// "timeout" only before the first ERROR: every ERROR starts a scan to the
// end of the text, and the search goes over to the automaton.
void BM_Regexp_Joined_ErrorTimeoutAtStart_64MiB(benchmark::State& state) {
  joined_against_grep(state, "ERROR.*timeout", joined_log(64u << 20, Timeout::kAtStart));
}

void BM_Regexp_Joined_GroupStarThenZ_1MiB(benchmark::State& state) {
  static const std::string text = quorvanta::testing::abab(1u << 20) + "z";
  joined_against_grep(state, "(ab)*z", text);
}

// A pattern that backtracks without end must end within 2 s with the walk's
// answer, or, where `may_cut_off`, with the internal-fault result.
void runaway(benchmark::State& state, const char* pattern, const std::string& text, int answer,
             bool may_cut_off = false) {
  rx_program* program = nullptr;
  if (re_comp(&program, pattern) != 0) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  double total = 0;
  int result = 0;
  for (auto _ : state) {
    rx_slot slots[2];
    double t = seconds([&] { result = regexec(program, text.c_str(), 2, slots); });
    total += t;
    state.SetIterationTime(t);
  }
  if (result != answer && !(may_cut_off && result == RX_INTERNAL)) {
    state.SkipWithError("search did not end with the walk's answer");
  }
  double ms = total * 1000 / state.iterations();
  state.counters["result"] = result;
  state.counters["ms"] = ms;
  state.counters["limit_ms"] = kRunawayLimitMs;
  state.counters["ratio"] = ms / kRunawayLimitMs;
  re_free(program);
  nameSummaryRow(state, "ms", "limit_ms");
}

// Repeated groups over 64 MiB of "abab...", the match taking all of it.
void BM_Regexp_Joined_GroupPlus_64MiB(benchmark::State& state) {
  static const std::string text = quorvanta::testing::abab(64u << 20);
  joined_against_grep(state, "(ab)+", text);
}

void BM_Regexp_Joined_AnyThenBStarThenZ_64MiB(benchmark::State& state) {
  static const std::string text = quorvanta::testing::abab(64u << 20) + "z";
  joined_against_grep(state, "(.b)*z", text);
}

void BM_Regexp_Runaway_Exponential(benchmark::State& state) {
  runaway(state, "(a|a)*b", std::string(40, 'a') + "cb", 1);
}

void BM_Regexp_Runaway_DeepRecursion(benchmark::State& state) {
  runaway(state, "(a|a)*b", std::string(1 << 20, 'a') + "cb", 1);
}

void BM_Regexp_Runaway_NestedStars(benchmark::State& state) {
  runaway(state, ".*.*.*.*.*.*x", "x" + std::string(1 << 16, 'a'), 1);
}

// "a?" 600 times, "a" 600 times, then "[bc]", over a run of a's: each
// attempt backtracks through 2^600 choices, and 1200 threads stay alive.
void BM_Regexp_Runaway_OptionalRun_1MiB(benchmark::State& state) {
  runaway(state, quorvanta::testing::manyThreadsPattern().c_str(), std::string(1u << 20, 'a'), 0);
}

void BM_Regexp_Runaway_OptionalRun_64MiB(benchmark::State& state) {
  runaway(state, quorvanta::testing::manyThreadsPattern().c_str(), std::string(64u << 20, 'a'), 0, true);
}

// The same run ending in the "b" that makes the 1200 threads match.
void BM_Regexp_Runaway_OptionalRunMatch_64MiB(benchmark::State& state) {
  runaway(state, quorvanta::testing::manyThreadsPattern().c_str(), std::string(64u << 20, 'a') + "b", 1);
}

// The same pattern over runs of a's of random lengths below 3000, each ended
// by a "d": every run leads the 1200 threads through a different course of
// states, the search that the automaton cuts off.
void BM_Regexp_Runaway_OptionalRandomRuns_64MiB(benchmark::State& state) {
  static const std::string text = [] {
    std::string t;
    uint32_t x = 3;
    while (t.size() < (64u << 20)) {
      x = x * 1664525u + 1013904223u;
      t.append((x >> 8) % 3000, 'a');
      t += 'd';
    }
    return t;
  }();
  runaway(state, quorvanta::testing::manyThreadsPattern().c_str(), text, 0, true);
}

// The thirteenth character from the end of a run of random a's and b's:
// the automaton's states number thousands, entered in turn.
void BM_Regexp_Runaway_ManyStates_64MiB(benchmark::State& state) {
  static const std::string text = [] {
    std::string t(64u << 20, 'a');
    uint32_t x = 5;
    for (char& c : t) {
      x = x * 1664525u + 1013904223u;
      c = (x >> 16) & 1 ? 'b' : 'a';
    }
    return t;
  }();
  std::string pattern = "(a|b)*a";
  for (int i = 0; i < 12; ++i) pattern += "(a|b)";
  runaway(state, (pattern + "[cd]").c_str(), text, 0, true);
}

// A set, a run of 20 dots and a literal over 16 MiB of a log whose letters
// and digits vary without a period, with no match: the automaton's states
// grow as 2^21 and its cache keeps missing, so the walk goes on instead, a
// few steps a byte (target: below 1000 ms).
const std::string& dottedGapLog() {
  static const std::string text = [] {
    std::string t = quorvanta::testing::wordyLog(16u << 20);
    for (size_t at = t.find(" ms", 21); at != std::string::npos; at = t.find(" ms", at + 1)) {
      if (rx_isdigit(t[at - 21])) t[at - 21] = 'x';
    }
    return t + " done";
  }();
  return text;
}

void BM_Regexp_Runaway_DottedGapAtEnd_16MiB(benchmark::State& state) {
  runaway(state, "[a-z]....................ms$", dottedGapLog(), 0);
}

void BM_Regexp_Runaway_DottedGapBeforeLiteral_16MiB(benchmark::State& state) {
  runaway(state, "[0-9].................... ms", dottedGapLog(), 0);
}

// A set of 30,000 bytes repeated, and a prefix of 3,000 bytes looked for, at
// every position of a 64 MiB run of a's: each position scans thousands of
// bytes.
void BM_Regexp_Runaway_LongSetRepeat_64MiB(benchmark::State& state) {
  const std::string pattern = "a[" + std::string(30000, 'b') + "]*c";
  runaway(state, pattern.c_str(), std::string(64u << 20, 'a'), 0, true);
}

void BM_Regexp_Runaway_LongPrefix_64MiB(benchmark::State& state) {
  const std::string pattern = std::string(3000, 'a') + "[c]";
  runaway(state, pattern.c_str(), std::string(64u << 20, 'a'), 0, true);
}

BENCHMARK(BM_Regexp_LiteralPrefix)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_AlternationAndClasses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_ErrorTimeoutAbsent_4MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_ErrorTimeoutAbsent_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_ErrorTimeoutAtEnd_4MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_ErrorTimeoutAtEnd_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_ErrorTimeoutAtStart_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_GroupStarThenZ_1MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_GroupPlus_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Joined_AnyThenBStarThenZ_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_Exponential)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_DeepRecursion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_NestedStars)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRun_1MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRun_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRunMatch_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRandomRuns_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_ManyStates_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_DottedGapAtEnd_16MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_DottedGapBeforeLiteral_16MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_LongSetRepeat_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_LongPrefix_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
