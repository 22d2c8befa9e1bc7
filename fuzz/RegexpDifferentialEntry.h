// Regular expressions, two engines: the backtracking walk, which defines
// every answer, and the thread automaton that stands in for it on long
// texts must give the same answer (result, slot 0 and every group slot)
// with 1, 10 and all slots; so must regexec, whichever engine it ends in,
// and the same search under limits small enough for a short text to take
// every turn (a first walk cut off, an automaton whose cache keeps missing
// handing back to the walk, that walk cut off too).
// Searches that the walk itself cuts off are skipped.
// Input: pattern, zero byte, text; both cut to a small size.
#ifndef QUORVANTA_FUZZ_REGEXPDIFFERENTIALENTRY_H_
#define QUORVANTA_FUZZ_REGEXPDIFFERENTIALENTRY_H_

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "minignulib/regexp.h"
#include "minignulib/regexp_internal.h"

namespace qvfuzz {

constexpr size_t kDifferentialPatternBytes = 96;
constexpr size_t kDifferentialTextBytes = 256;
constexpr long long kDifferentialWalkSteps = 1 << 18;

// The answer of one engine: the result, and the slots after a match.
struct EngineAnswer {
  int result = 0;
  std::vector<rx_slot> slots;
};

inline bool sameAnswer(const EngineAnswer& a, const EngineAnswer& b) {
  if (a.result != b.result) return false;
  if (a.result != 1) return true;
  for (size_t i = 0; i < a.slots.size(); ++i) {
    if (a.slots[i].start != b.slots[i].start || a.slots[i].end != b.slots[i].end) return false;
  }
  return true;
}

inline void compareEngines(const rx_program* program, const std::string& text, int slotCount) {
  EngineAnswer walk, automaton, search, staged;
  for (EngineAnswer* answer : {&walk, &automaton, &search, &staged})
    answer->slots.assign(static_cast<size_t>(slotCount), {7, 7});
  bool cutOff = false;
  walk.result = rx_walk(program, text.c_str(), slotCount, walk.slots.data(), kDifferentialWalkSteps, &cutOff, nullptr);
  if (cutOff) return;
  automaton.result =
      rx_run_automaton(program, text.c_str(), slotCount, automaton.slots.data(), kRxWorkBudget, nullptr);
  search.result = regexec(program, text.c_str(), slotCount, search.slots.data());
  RxSearchLimits limits = rx_default_limits(text.size());
  limits.walk_steps = static_cast<long long>(text.size() % 64);
  limits.further_walk_steps_per_byte = 1;
  limits.state_memory = 4096;
  staged.result = rx_search(program, text.c_str(), slotCount, staged.slots.data(), limits);
  check(walk.result == 0 || walk.result == 1, "walk result");
  check(sameAnswer(walk, automaton), "the automaton answers as the walk");
  check(sameAnswer(walk, search), "regexec answers as the walk");
  check(sameAnswer(walk, staged), "the search under small limits answers as the walk");
}

inline int fuzzRegexpDifferential(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = splitAtZero(data, size, 2);
  std::string pattern = parts[0].substr(0, kDifferentialPatternBytes);
  std::string text = parts[1].substr(0, kDifferentialTextBytes);
  rx_program* program = nullptr;
  if (re_comp(&program, pattern.c_str()) != RX_OK) return 0;
  for (int slotCount : {1, 10, re_nsubexp(program)}) compareEngines(program, text, slotCount);
  re_free(program);
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_REGEXPDIFFERENTIALENTRY_H_
