// Regular-expression search over a 64 MiB synthetic log, line by line, against
// the C library's POSIX regexec on the same lines in the same run. Counter
// "ratio" = C library time / our time (target: at least 1.0). The runaway
// benchmarks report their time in ms against the 2000 ms limit that any
// search must end within, cut off by its fixed step budget; their "ratio" is
// time / limit (target: below 1.0).
#include <benchmark/benchmark.h>
#include <regex.h>

#include <string>
#include <vector>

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

// A pattern that backtracks without end must fail within 2 s.
void runaway(benchmark::State& state, const char* pattern, const std::string& text) {
  rx_program* program = nullptr;
  if (re_comp(&program, pattern) != 0) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  double total = 0;
  int result = 0;
  for (auto _ : state) {
    double t = seconds([&] { result = regexec(program, text.c_str(), 2, nullptr); });
    total += t;
    state.SetIterationTime(t);
  }
  if (result != RX_INTERNAL) state.SkipWithError("search did not end with the error result");
  double ms = total * 1000 / state.iterations();
  state.counters["result"] = result;
  state.counters["ms"] = ms;
  state.counters["limit_ms"] = kRunawayLimitMs;
  state.counters["ratio"] = ms / kRunawayLimitMs;
  re_free(program);
  nameSummaryRow(state, "ms", "limit_ms");
}

void BM_Regexp_Runaway_Exponential(benchmark::State& state) {
  runaway(state, "(a|a)*b", std::string(40, 'a') + "cb");
}

void BM_Regexp_Runaway_DeepRecursion(benchmark::State& state) {
  runaway(state, "(a|a)*b", std::string(1 << 20, 'a') + "cb");
}

void BM_Regexp_Runaway_NestedStars(benchmark::State& state) {
  runaway(state, ".*.*.*.*.*.*x", "x" + std::string(1 << 16, 'a'));
}

// "a?" 600 times, "a" 600 times, then "[bc]", over a run of a's: each
// attempt backtracks through 2^600 choices.
std::string optional_run_pattern() {
  std::string pattern;
  for (int i = 0; i < 600; ++i) pattern += "a?";
  return pattern + std::string(600, 'a') + "[bc]";
}

void BM_Regexp_Runaway_OptionalRun_1MiB(benchmark::State& state) {
  runaway(state, optional_run_pattern().c_str(), std::string(1u << 20, 'a'));
}

void BM_Regexp_Runaway_OptionalRun_64MiB(benchmark::State& state) {
  runaway(state, optional_run_pattern().c_str(), std::string(64u << 20, 'a'));
}

// A set of 30,000 bytes repeated, and a prefix of 3,000 bytes looked for, at
// every position of a 64 MiB run of a's: each position scans thousands of
// bytes.
void BM_Regexp_Runaway_LongSetRepeat_64MiB(benchmark::State& state) {
  const std::string pattern = "a[" + std::string(30000, 'b') + "]*c";
  runaway(state, pattern.c_str(), std::string(64u << 20, 'a'));
}

void BM_Regexp_Runaway_LongPrefix_64MiB(benchmark::State& state) {
  const std::string pattern = std::string(3000, 'a') + "[c]";
  runaway(state, pattern.c_str(), std::string(64u << 20, 'a'));
}

BENCHMARK(BM_Regexp_LiteralPrefix)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_AlternationAndClasses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_Exponential)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_DeepRecursion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_NestedStars)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRun_1MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_OptionalRun_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_LongSetRepeat_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regexp_Runaway_LongPrefix_64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
