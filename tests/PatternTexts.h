// Texts of the shapes that pattern checks meet in logs, and a lowered work
// budget of the pattern automaton, so that a test reaches a cut-off over a
// small text.
#ifndef QUORVANTA_TESTS_PATTERNTEXTS_H_
#define QUORVANTA_TESTS_PATTERNTEXTS_H_

#include <cstdint>
#include <string>

#include "minignulib/regexp_internal.h"

namespace quorvanta {
namespace testing {

// Lines of ordinary words, each holding "error", "start" and "stop", up to
// about `bytes` bytes.
inline std::string wordLog(size_t bytes) {
  const char* lines[] = {
      "the job will start soon and stop later with no error seen\n",
      "a start of the day then a stop at noon and one error logged\n",
      "error free run: start at six, stop at ten, all went well\n",
  };
  std::string text;
  for (size_t n = 0; text.size() < bytes; ++n) text += lines[n % 3];
  return text;
}

// An application log: one line in a hundred an ERROR line, up to about
// `bytes` bytes; no "timeout" in it.
inline std::string applicationLog(size_t bytes) {
  std::string text;
  for (size_t n = 0; text.size() < bytes; ++n) {
    text += n % 100 == 7 ? "2024-03-09 12:00:01 ERROR [worker-7] request failed: disk quota exceeded\n"
                         : "2024-03-09 12:00:01 INFO [worker-3] GET /api/v2/items/17 status=200 time=12ms\n";
  }
  return text;
}

// Log lines of words of many lengths, numbers and "ms", joined without
// their line ends, up to about `bytes` bytes: which bytes are letters or
// digits varies without a period, so that a pattern with a gap of dots
// leads the automaton through ever new states.
inline std::string wordyLog(size_t bytes) {
  const char* words[] = {
      "the",    "request", "to",     "backend", "failed",     "user",  "id",    "session",
      "opened", "closed",  "for",    "a",       "connection", "reset", "by",    "peer",
      "cache",  "miss",    "on",     "key",     "queue",      "depth", "is",    "now",
      "retry",  "in",      "worker", "started", "stopped",    "disk",  "quota", "exceeded",
      "read",   "write",   "of",     "bytes",   "ms",         "items", "took",  "systems"};
  std::string text;
  uint32_t x = 11;
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  while (text.size() < bytes) {
    text +=
        "Mar " + std::to_string(next(28) + 1) + " host app[" + std::to_string(next(100000)) + "]: ";
    for (uint32_t n = 3 + next(12); n > 0; --n) {
      const uint32_t kind = next(10);
      if (kind < 7) {
        text += words[next(40)];
      } else if (kind < 9) {
        text += std::to_string(next(1u << (1 + next(20))));
      } else {
        text += "=/:,-"[next(5)];
      }
      if (n > 1) text += ' ';
    }
  }
  return text;
}

// "abab..." of `bytes` bytes (rounded up to even).
inline std::string abab(size_t bytes) {
  std::string text;
  text.reserve(bytes + 1);
  while (text.size() < bytes) text += "ab";
  return text;
}

// "a?" n times, "a" n times, then "[bc]": every attempt over a run of a's
// backtracks through 2^n choices, and 2n threads stay alive; with 600, one
// that ends in "b" is cut off by a lowered budget.
inline std::string manyThreadsPattern(int n = 600) {
  std::string pattern;
  for (int i = 0; i < n; ++i) pattern += "a?";
  return pattern + std::string(static_cast<size_t>(n), 'a') + "[bc]";
}

// The automaton's work budget lowered for the scope.
class ScopedPatternWorkBudget {
 public:
  explicit ScopedPatternWorkBudget(long long units = 1 << 20) { rx_set_work_budget(units); }
  ~ScopedPatternWorkBudget() { rx_set_work_budget(kRxWorkBudget); }
  ScopedPatternWorkBudget(const ScopedPatternWorkBudget&) = delete;
  ScopedPatternWorkBudget& operator=(const ScopedPatternWorkBudget&) = delete;
};

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_PATTERNTEXTS_H_
