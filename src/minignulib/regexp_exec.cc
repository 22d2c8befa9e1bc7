// Searching: the backtracking walk, which defines every answer, first with a
// step budget that grows with the text's length, then, when the walk runs
// out of it or past its recursion limit, the thread automaton, which gives
// the same answer in linear time; where the automaton's cache keeps
// missing, the walk goes on from where it stopped, with more steps. Each
// engine begins its attempts where the walk before it stopped: those before
// failed. A step of the walk is a bounded amount of work: a node visited,
// an alternative or repeat count tried, a few bytes scanned by a repetition
// or compared by a literal.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "minignulib/regexp_automaton.h"
#include "minignulib/regexp_internal.h"

namespace {

constexpr int kMaxDepth = 10000;
std::atomic<long long> work_budget{kRxWorkBudget};

struct Matcher {
  const unsigned char* text;
  const unsigned char* text_end;  // the terminating zero
  rx_slot* slots;
  int slot_count;
  // Steps left: those of the current share, and the rest of the budget,
  // handed out a share at a time between readings of the deadline.
  long long steps_left;
  long long steps_held = 0;
  RxDeadline* deadline = nullptr;  // may be null
  int depth = 0;
  bool aborted = false;  // budget or depth exceeded: the whole walk ends
  bool too_deep = false;
  // Where attempts begin: no attempt before it can match. On an abort, the
  // attempt that was cut off.
  const unsigned char* resume = nullptr;
  const unsigned char* match_end = nullptr;
  // Whether the program's bracket sets are long enough that going over one
  // costs steps: in a check of one byte (32 bytes a step), or in a
  // repetition, whose scan over more than 16 bytes builds a table first (4
  // bytes a step).
  bool charge_set_checks = false;
  bool charge_set_repeats = false;

  // Ends the whole walk: out of steps, or past the recursion limit.
  int abort() {
    aborted = true;
    return RX_INTERNAL;
  }

  // Takes `count` steps from the budget; false when it is used up.
  bool spend(long long count) {
    steps_left -= count;
    return steps_left >= 0 || next_share();
  }

  // Moves steps from the rest of the budget to the current share, reading
  // the deadline once a share.
  bool next_share() {
    while (steps_left < 0 && steps_held > 0) {
      if (deadline != nullptr && deadline->passed()) return false;
      const long long share = std::min(steps_held, RxDeadline::kCheckEvery);
      steps_held -= share;
      steps_left += share;
    }
    return steps_left >= 0;
  }

  // Gives the walk `budget` steps.
  void set_budget(long long budget) {
    steps_left = std::min(budget, RxDeadline::kCheckEvery);
    steps_held = budget - steps_left;
  }

  // Steps left of the budget (0 once it is overspent).
  long long steps_remaining() const { return std::max(0LL, steps_left) + steps_held; }

  // Steps for going over a bracket set's bytes, 2^shift of them a step.
  static long long set_scan_cost(const unsigned char* set, int shift) {
    return static_cast<long long>(std::strlen(reinterpret_cast<const char*>(set)) >> shift);
  }

  int match(const unsigned char* node, const unsigned char* s) {
    if (++depth > kMaxDepth) {
      --depth;
      too_deep = true;
      return abort();
    }
    int result = walk(node, s);
    --depth;
    return result;
  }

  // Walks the chain from `node` at `s`: 1 on success, 0 on failure, negative
  // on a fault.
  int walk(const unsigned char* node, const unsigned char* s) {
    while (node != nullptr) {
      if (!spend(1)) return abort();
      const unsigned char* next = rx_next(node);
      const unsigned char* operand = rx_operand(node);
      unsigned char kind = rx_kind(node);
      switch (kind) {
        case kTextStart:
        case kTextEnd:
        case kWordStart:
        case kWordEnd:
          if (!rx_test_holds(kind, s == text, s != text && rx_isword(s[-1]), *s)) return 0;
          break;
        case kAny:
          if (*s == 0) return 0;
          ++s;
          break;
        case kAnyOf:
        case kAnyBut:
          if (*s == 0) return 0;
          if (charge_set_checks && !spend(set_scan_cost(operand, 5))) return abort();
          if ((std::strchr(reinterpret_cast<const char*>(operand), *s) != nullptr) != (kind == kAnyOf)) {
            return 0;
          }
          ++s;
          break;
        case kClass:
          if (*s == 0 || !rx_in_class(static_cast<signed char>(operand[0]), *s)) return 0;
          ++s;
          break;
        case kExact: {
          if (*operand != *s) return 0;
          size_t length = std::strlen(reinterpret_cast<const char*>(operand));
          if (!spend(static_cast<long long>(length >> 5))) return abort();
          if (length > 1 && std::strncmp(reinterpret_cast<const char*>(operand),
                                         reinterpret_cast<const char*>(s), length) != 0) {
            return 0;
          }
          s += length;
          break;
        }
        case kNothing:
        case kBack:
          break;
        case kBranch:
          if (!rx_has_choice(node)) {
            next = operand;  // a single alternative: no choice to remember
            break;
          }
          for (const unsigned char* alt = node; alt != nullptr && rx_kind(alt) == kBranch;
               alt = rx_next(alt)) {
            if (!spend(1)) return abort();
            const unsigned char* first = rx_operand(alt);
            if (rx_kind(first) == kExact && rx_operand(first)[0] != *s) continue;  // cheap miss
            int result = match(first, s);
            if (result != 0) return result;
          }
          return 0;
        case kStar:
        case kPlus:
          return repeat(node, next, s, kind == kStar ? 0 : 1);
        case kEnd:
          match_end = s;
          return 1;
        default:
          if (rx_is_open(kind) || rx_is_close(kind)) {
            int group = rx_group(node);
            if (group >= slot_count) break;  // not reported: nothing to record
            int result = match(next, s);
            if (result == 1) {
              int32_t offset = static_cast<int32_t>(s - text);
              int32_t& field = rx_is_open(kind) ? slots[group].start : slots[group].end;
              if (field == -1) field = offset;
            }
            return result;
          }
          rx_report_error("regexp corruption");
          return RX_INTERNAL;
      }
      node = next;
    }
    rx_report_error("corrupted pointers");
    return RX_INTERNAL;
  }

  // Tries the longest repetition first, down to `minimum`.
  int repeat(const unsigned char* node, const unsigned char* next, const unsigned char* s, long minimum) {
    if (next == nullptr) {
      rx_report_error("corrupted pointers");
      return RX_INTERNAL;
    }
    const unsigned char* item = rx_operand(node);
    if (charge_set_repeats && (rx_kind(item) == kAnyOf || rx_kind(item) == kAnyBut)) {
      if (!spend(set_scan_cost(rx_operand(item), 2))) return abort();
    }
    long count = repeat_count(item, s);
    if (!spend(count >> 2)) return abort();
    int follower = rx_kind(next) == kExact ? rx_operand(next)[0] : -1;
    for (; count >= minimum; --count) {
      if (!spend(1)) return abort();
      if (follower >= 0 && s[count] != follower) continue;
      int result = match(next, s + count);
      if (result != 0) return result;
    }
    return 0;
  }

  // Number of consecutive characters at `s` that the one-character node
  // accepts.
  long repeat_count(const unsigned char* node, const unsigned char* s) const {
    const char* text_at = reinterpret_cast<const char*>(s);
    const char* set = reinterpret_cast<const char*>(rx_operand(node));
    switch (rx_kind(node)) {
      case kAny:
        return text_end - s;
      case kExact: {
        const unsigned char* p = s;
        while (*p == *rx_operand(node) && *p != 0) ++p;
        return p - s;
      }
      case kAnyOf:
        return static_cast<long>(std::strspn(text_at, set));
      case kAnyBut:
        return static_cast<long>(std::strcspn(text_at, set));
      case kClass: {
        signed char operand = static_cast<signed char>(rx_operand(node)[0]);
        const unsigned char* p = s;
        while (*p != 0 && rx_in_class(operand, *p)) ++p;
        return p - s;
      }
      default:
        rx_report_error("internal error: bad call of regrepeat");
        return 0;
    }
  }

  // One attempt at `s`, from the first node.
  int attempt(const unsigned char* first, const unsigned char* s) {
    resume = s;
    if (!spend(slot_count / 16)) return abort();
    for (int i = 0; i < slot_count; ++i) slots[i].start = slots[i].end = -1;
    int result = match(first, s);
    if (result == 1 && slot_count > 0) {
      slots[0].start = static_cast<int32_t>(s - text);
      slots[0].end = static_cast<int32_t>(match_end - text);
    }
    return result;
  }

  // The whole search: attempts at the positions where a match can begin.
  int search(const rx_program* program, const unsigned char* code) {
    const unsigned char* first = code + 1;
    const unsigned char* after = rx_next(first);
    if (rx_kind(first) == kBranch && (after == nullptr || rx_kind(after) != kBranch)) {
      first = rx_operand(first);  // one alternative: no choice to walk at each position
    }
    if (program->anchored) return attempt(first, text);

    if (program->start_char != 0) {
      // Every match begins with the literal of the first node: jump from one
      // occurrence of it to the next.
      const char* prefix = reinterpret_cast<const char*>(rx_operand(code + 1 + kRxNodeSize));
      size_t prefix_length = std::strlen(prefix);
      const char* s = reinterpret_cast<const char*>(resume);
      const char* end = reinterpret_cast<const char*>(text_end);
      // Each look for a prefix of three bytes or more goes over all of it
      // at least once more, after a fixed set-up; shorter ones are found
      // byte by byte.
      const long long look_cost = prefix_length > 2 ? 8 + static_cast<long long>(prefix_length) : 0;
      while (spend(look_cost) &&
             (s = static_cast<const char*>(memmem(s, end - s, prefix, prefix_length))) != nullptr) {
        int result = attempt(first, reinterpret_cast<const unsigned char*>(s));
        if (result == 1 || aborted) return result;
        ++s;
      }
      return steps_left < 0 ? abort() : 0;
    }

    if (program->has_first_set && program->first_chars[0] != 0) {
      const char* s = reinterpret_cast<const char*>(resume);
      for (; (s = std::strpbrk(s, program->first_chars)) != nullptr; ++s) {
        int result = attempt(first, reinterpret_cast<const unsigned char*>(s));
        if (result != 0) return result;
      }
      return 0;
    }

    if (program->has_first_set) {
      const unsigned char* set = program->first_set;
      for (const unsigned char* s = resume;; ++s) {
        while (*s != 0 && !rx_set_has(set, *s)) ++s;
        if (*s == 0) return 0;  // no match can start at the end
        int result = attempt(first, s);
        if (result != 0) return result;
      }
    }

    for (const unsigned char* s = resume;; ++s) {
      int result = attempt(first, s);
      if (result != 0) return result;
      if (*s == 0) return 0;
    }
  }
};

// Checks the arguments and the literals that every match contains: false
// with *result set when the search ends here; else *length is the text's.
bool prepare(const rx_program* program, const char* text, int* result, size_t* length) {
  *result = 0;
  if (program == nullptr || text == nullptr) {
    rx_report_error("NULL argument to regexec");
    *result = -1;
    return false;
  }
  if (rx_code(program)[0] != kRxMagic) {
    rx_report_error("corrupted regexp");
    *result = -1;
    return false;
  }
  if (program->must != nullptr && std::strstr(text, program->must) == nullptr) return false;
  *length = std::strlen(text);
  return program->needle == nullptr ||
         memmem(text, *length, program->needle, static_cast<size_t>(program->needle_length)) != nullptr;
}

// What a walk left: whether it was cut off (out of steps, past its
// recursion limit or its deadline), where it stopped, and its steps.
struct WalkEnd {
  bool cut_off = false;
  bool too_deep = false;
  size_t resume = 0;
  long long steps = 0;
};

// The walk with `step_budget` steps, its attempts from `resume` on.
int walk(const rx_program* program, const char* text, size_t length, int slot_count, rx_slot* slots,
         long long step_budget, size_t resume, RxDeadline* deadline, WalkEnd* end) {
  Matcher m;
  m.text = reinterpret_cast<const unsigned char*>(text);
  m.text_end = m.text + length;
  m.resume = m.text + resume;
  m.slots = slots;
  m.slot_count = slots == nullptr || slot_count < 0 ? 0 : slot_count;
  m.set_budget(step_budget);
  m.deadline = deadline;
  m.charge_set_checks = program->longest_set >= 32;
  m.charge_set_repeats = program->longest_set > 16;
  int result = m.search(program, rx_code(program));
  end->cut_off = m.aborted;
  end->too_deep = m.too_deep;
  end->resume = static_cast<size_t>(m.resume - m.text);
  end->steps = step_budget - m.steps_remaining();
  return result;
}

// The automaton's search over the text, under `budget`.
int run_automaton(const rx_program* program, const char* text, size_t length, int slot_count,
                  rx_slot* slots, long long budget, const RxAutomaton::Options& options,
                  long long* work_taken, bool* thrashed) {
  RxAutomaton automaton(program, budget, options);
  int result = automaton.search(text, length, slot_count, slots);
  if (automaton.cut_off()) rx_report_error("match step limit exceeded");
  if (work_taken != nullptr) *work_taken = automaton.work();
  if (thrashed != nullptr) *thrashed = automaton.thrashed();
  return result;
}

int cut_off_search() {
  rx_report_error("match step limit exceeded");
  return RX_INTERNAL;
}

// The search after a first walk that stopped as `first` says.
int after_first_walk(const rx_program* program, const char* text, size_t length, int slot_count,
                     rx_slot* slots, const RxSearchLimits& limits, const WalkEnd& first,
                     RxDeadline* deadline) {
  RxAutomaton::Options options;
  options.state_memory = limits.state_memory;
  options.deadline = deadline;
  options.hand_back = !first.too_deep;
  options.from = first.resume;
  long long left = limits.work_budget;
  long long work = 0;
  bool thrashed = false;
  int result =
      run_automaton(program, text, length, slot_count, slots, left, options, &work, &thrashed);
  if (!thrashed) return result;
  left -= work;
  const long long further = std::min(left, limits.walk_steps + limits.further_walk_steps_per_byte *
                                                                   static_cast<long long>(length));
  WalkEnd second;
  result = walk(program, text, length, slot_count, slots, further, first.resume, deadline, &second);
  if (!second.cut_off) return result;
  left -= second.steps;
  if (left <= 0 || deadline->has_passed()) return cut_off_search();
  options.hand_back = false;
  options.from = second.resume;
  return run_automaton(program, text, length, slot_count, slots, left, options, nullptr, nullptr);
}

// The whole search over a prepared text.
int search(const rx_program* program, const char* text, size_t length, int slot_count,
           rx_slot* slots, const RxSearchLimits& limits) {
  RxDeadline deadline(kRxWallLimitMs);
  WalkEnd first;
  int result =
      walk(program, text, length, slot_count, slots, limits.walk_steps, 0, &deadline, &first);
  if (!first.cut_off) return result;
  if (deadline.has_passed()) return cut_off_search();
  return after_first_walk(program, text, length, slot_count, slots, limits, first, &deadline);
}

}  // namespace

long long rx_walk_budget(size_t length) {
  return kRxWalkBaseSteps + kRxWalkStepsPerByte * static_cast<long long>(length);
}

RxSearchLimits rx_default_limits(size_t length) {
  RxSearchLimits limits;
  limits.walk_steps = rx_walk_budget(length);
  limits.work_budget = work_budget.load(std::memory_order_relaxed);
  limits.further_walk_steps_per_byte = 32;
  limits.state_memory = RxAutomaton::kMemoryCap;
  return limits;
}

int rx_search(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
              const RxSearchLimits& limits) {
  int result = 0;
  size_t length = 0;
  if (!prepare(program, text, &result, &length)) return result;
  return search(program, text, length, slot_count, slots, limits);
}

int regexec(const rx_program* program, const char* text, int slot_count, rx_slot* slots) {
  int result = 0;
  size_t length = 0;
  if (!prepare(program, text, &result, &length)) return result;
  return search(program, text, length, slot_count, slots, rx_default_limits(length));
}

void rx_set_work_budget(long long units) { work_budget.store(units, std::memory_order_relaxed); }

int rx_walk(const rx_program* program, const char* text, int slot_count, rx_slot* slots, long long step_budget,
            bool* cut_off, long long* steps_taken) {
  if (cut_off != nullptr) *cut_off = false;
  if (steps_taken != nullptr) *steps_taken = 0;
  int result = 0;
  size_t length = 0;
  if (!prepare(program, text, &result, &length)) return result;
  WalkEnd end;
  result = walk(program, text, length, slot_count, slots, step_budget, 0, nullptr, &end);
  if (cut_off != nullptr) *cut_off = end.cut_off;
  if (steps_taken != nullptr) *steps_taken = end.steps;
  return result;
}

int rx_run_automaton(const rx_program* program, const char* text, int slot_count, rx_slot* slots,
                     long long work_budget, long long* work_taken) {
  if (work_taken != nullptr) *work_taken = 0;
  int result = 0;
  size_t length = 0;
  if (!prepare(program, text, &result, &length)) return result;
  return run_automaton(program, text, length, slot_count, slots, work_budget,
                       RxAutomaton::Options(), work_taken, nullptr);
}

int re_nsubexp(const rx_program* program) {
  if (program == nullptr) {
    rx_report_error("NULL argument to re_nsubexp");
    return -1;
  }
  if (rx_code(program)[0] != kRxMagic) {
    rx_report_error("corrupted regexp");
    return -1;
  }
  return program->slot_count;
}

void re_free(rx_program* program) { rx_free(program); }
