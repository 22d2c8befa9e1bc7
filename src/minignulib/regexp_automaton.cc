#include "minignulib/regexp_automaton.h"

#include <algorithm>
#include <cstring>

namespace {

// Work units, about 4 ns each at most: a byte stepped through a built
// transition is one, four bytes that stay in their state one; a node
// explored while building a step costs kExploreUnits, the step itself
// kBuildUnits more, and a state that it makes kStateUnits (their
// allocations, and their release when the cache is cleared); a class's
// slots carried kCarryUnits, plus one per kFieldsPerUnit fields.
constexpr long long kExploreUnits = 4;
constexpr long long kBuildUnits = 256;
constexpr long long kStateUnits = 1024;

// The cache keeps missing when, as it fills, the pass has built a step for
// every kBytesPerBuild bytes or fewer, and more steps than states of
// kMemoryPerBuild bytes would fill the cache: a pattern whose states only
// grow for a while before they settle builds fewer. The search hands back
// to the walk then only while it has spent at most 1 / kHandBackShare of
// its budget.
constexpr size_t kBytesPerBuild = 256;
constexpr size_t kMemoryPerBuild = 1024;
constexpr long long kHandBackShare = 4;

// Memory that a step made (states and transitions), in bytes a unit: making
// it, and freeing it when the cache is cleared.
constexpr size_t kBytesPerUnit = 32;

// Entering a state that the search has not entered within the last
// kWarmEntries entries costs kColdUnits more: its tables are likely out of
// the processor's caches, as when a text leads through thousands of states
// in turn.
constexpr uint64_t kWarmEntries = 2048;
constexpr long long kColdUnits = 16;
constexpr long long kCarryUnits = 2;
constexpr size_t kFieldsPerUnit = 8;

// Slot fields of a class copied as one block of this size when there are no
// more; the slot buffers have this much room past their end.
constexpr size_t kShortSlots = 8;

bool same_writes(const RxStep& step, size_t a, size_t b) {
  uint32_t a_begin = a == 0 ? 0 : step.write_end[a - 1];
  uint32_t b_begin = b == 0 ? 0 : step.write_end[b - 1];
  uint32_t length = step.write_end[a] - a_begin;
  return length == step.write_end[b] - b_begin &&
         std::equal(step.writes.begin() + a_begin, step.writes.begin() + a_begin + length,
                    step.writes.begin() + b_begin);
}

}  // namespace

RxAutomaton::RxAutomaton(const rx_program* program, long long work_budget)
    : RxAutomaton(program, work_budget, Options()) {}

RxAutomaton::RxAutomaton(const rx_program* program, long long work_budget, const Options& options)
    : program_(program),
      budget_(work_budget),
      options_(options),
      next_clock_(RxDeadline::kCheckEvery) {}

long long RxAutomaton::enter(RxState* state, uint64_t* entries) {
  const uint64_t gap = ++*entries - state->last_entered;
  state->last_entered = *entries;
  return gap > kWarmEntries ? kColdUnits : 0;
}

bool RxAutomaton::spend(long long units) {
  work_ += units;
  if (work_ <= budget_ && (work_ < next_clock_ || !past_deadline())) return true;
  cut_off_ = true;
  return false;
}

bool RxAutomaton::past_deadline() {
  next_clock_ = work_ + RxDeadline::kCheckEvery;
  return options_.deadline != nullptr && options_.deadline->passed();
}

int RxAutomaton::search(const char* text, size_t length, int slot_count, rx_slot* slots) {
  int tracked = slots == nullptr || slot_count <= 0 ? 0 : std::min(slot_count, program_->slot_count);
  fields_ = 2 * static_cast<size_t>(tracked);
  if (!threads_.init(program_, static_cast<int>(fields_))) {
    rx_report_error("regexp corruption");
    return RX_INTERNAL;
  }
  if (!spend(threads_.setup_work())) return RX_INTERNAL;
  const size_t contexts = static_cast<size_t>(threads_.context_count());
  cache_.reset(new RxStateCache(static_cast<size_t>(threads_.class_count()) * contexts, contexts,
                                options_.state_memory));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  PassNotes notes;
  long long end = run(bytes, std::min(options_.from, length), length, false, &notes);
  if (end == kFailed) return RX_INTERNAL;
  if (end == kNoMatch) return 0;
  if (fields_ == 2 && notes.winner >= 0) {
    // Slot 0 alone, and the pass told where the winning attempt began.
    match_.assign(fields_ + kShortSlots, -1);
    match_[0] = static_cast<int32_t>(notes.winner);
    match_[1] = static_cast<int32_t>(end);
  } else if (fields_ > 0) {
    // Attempts begun before notes.clean all fail: the slots' pass starts
    // there, and ends with the same match.
    const long long slots_end = run(bytes, notes.clean, static_cast<size_t>(end), true, nullptr);
    if (slots_end != end) {
      if (slots_end != kFailed) rx_report_error("internal error: the passes disagree");
      return RX_INTERNAL;
    }
  }
  if (fields_ > 0) {
    for (int i = 0; i < slot_count; ++i) {
      bool tracked_slot = i < tracked;
      slots[i].start = tracked_slot ? match_[2 * static_cast<size_t>(i)] : -1;
      slots[i].end = tracked_slot ? match_[2 * static_cast<size_t>(i) + 1] : -1;
    }
  }
  return 1;
}

// The state after `step` (from `from`, null for the first position), with
// the slots' classes and what each carries filled into `into`.
RxState* RxAutomaton::classify(const RxStep& step, const RxState* from, bool no_restart, RxTransition* into) {
  key_.clear();
  key_.push_back(no_restart ? 1 : 0);
  key_.push_back(static_cast<uint32_t>(step.threads.size()));
  int32_t previous = 0;
  for (size_t j = 0; j < step.threads.size(); ++j) {
    const bool fresh = step.source[j] == RxStep::kFromStart;
    const int32_t source = fresh ? RxTransition::kFresh
                                 : static_cast<int32_t>(from->thread_class[static_cast<size_t>(step.source[j])]);
    const bool joins = j > 0 && source == previous && same_writes(step, j, j - 1);
    previous = source;
    key_.push_back(step.threads[j] | (fresh ? RxState::kFreshBit : 0) | (joins ? RxState::kJoinBit : 0));
    if (joins) continue;
    const uint32_t begin = j == 0 ? 0 : step.write_end[j - 1];
    const uint32_t end = step.write_end[j];
    if (fresh) {
      key_.push_back(end - begin);
      key_.insert(key_.end(), step.writes.begin() + begin, step.writes.begin() + end);
    }
    if (into != nullptr) {
      into->source.push_back(source);
      into->writes.insert(into->writes.end(), step.writes.begin() + begin, step.writes.begin() + end);
      into->write_end.push_back(static_cast<uint32_t>(into->writes.size()));
    }
  }
  if (into != nullptr && step.matched) {
    into->matched = true;
    into->match_source = step.match_source == RxStep::kFromStart
                             ? RxTransition::kFresh
                             : static_cast<int32_t>(from->thread_class[static_cast<size_t>(step.match_source)]);
    into->match_writes = step.match_writes;
  }
  return intern(key_);
}

RxState* RxAutomaton::intern(const std::vector<uint32_t>& key) {
  RxState* state = cache_->intern(key);
  if (state->oldest != RxState::kAgeUnknown) return state;
  int32_t oldest = state->no_restart ? -1 : 0;
  for (size_t j = 0; oldest >= 0 && j < state->threads.size(); ++j) {
    if (state->class_fresh[state->thread_class[j]] != 0) continue;  // began here
    const int32_t age = threads_.age_bound(state->threads[j]);
    oldest = age < 0 ? -1 : std::max(oldest, age);
  }
  state->oldest = oldest;
  return state;
}

RxState* RxAutomaton::idle_state() {
  if (program_->start_char == 0) return nullptr;
  key_ = {0, 1, threads_.first_literal_thread() | RxState::kFreshBit, 0};
  return intern(key_);
}

// Whether the cache, full at `position`, filled while it kept missing, early
// enough in the search for a hand-back.
bool RxAutomaton::keeps_missing(size_t position) const {
  const size_t built = static_cast<size_t>(built_);
  return built > options_.state_memory / kMemoryPerBuild &&
         position - pass_from_ < kBytesPerBuild * built && work_ <= budget_ / kHandBackShare;
}

// Clears a full cache, keeping the current state (under a new address);
// with hand-back, stops instead when the cache keeps missing.
bool RxAutomaton::make_room(RxState** current, size_t position) {
  if (options_.hand_back && keeps_missing(position)) {
    thrashed_ = true;
    return false;
  }
  if (!spend(static_cast<long long>(cache_->states()))) return false;
  std::vector<uint32_t> kept = (*current)->key;
  cache_->clear();
  *current = intern(kept);
  idle_ = idle_state();
  return true;
}

RxState* RxAutomaton::first_state(const unsigned char* text, size_t from, bool carry_slots) {
  RxThreads::Context context{from == 0, from > 0 && rx_isword(text[from - 1]) != 0, text[from]};
  if (!threads_.start(context, &step_)) return nullptr;
  if (!spend(step_.work * kExploreUnits)) return nullptr;
  if (idle_ == nullptr) idle_ = idle_state();
  if (carry_slots && step_.matched) {
    match_.resize(fields_ + kShortSlots);
    fresh_slots(step_.match_writes.data(), step_.match_writes.size(), static_cast<int32_t>(from), match_.data());
    match_[1] = static_cast<int32_t>(from);
  }
  RxState* state = classify(step_, nullptr, program_->anchored != 0 || step_.matched, nullptr);
  if (carry_slots) current_.assign(state->class_count() * fields_ + kShortSlots, -1);
  return state;
}

RxTransition* RxAutomaton::build(RxState** from, size_t position, size_t index, int cls, int ctx) {
  if (cache_->full() && !make_room(from, position)) return nullptr;
  ++built_;
  RxState* state = *from;
  RxThreads::Context context = threads_.context_after(cls, ctx);
  if (!threads_.step(state->threads.data(), state->threads.size(), cls, context, !state->no_restart,
                     &step_)) {
    return nullptr;
  }
  if (!spend(step_.work * kExploreUnits + kBuildUnits)) return nullptr;
  const size_t bytes_before = cache_->bytes();
  const size_t states_before = cache_->states();
  std::unique_ptr<RxTransition> transition(new RxTransition);
  transition->to = classify(step_, state, state->no_restart || step_.matched, transition.get());
  note_changed_classes(state, transition.get());
  const bool in_place = transition->in_place;
  const bool keeps_first = !transition->source.empty() && transition->source[0] == 0;
  transition->steps = static_cast<uint8_t>((transition->matched ? RxState::kStepMatches : 0) |
                                           (keeps_first ? RxState::kStepKeepsFirst : 0) |
                                           (transition->matched && transition->match_source == 0
                                                ? RxState::kStepMatchesFirst
                                                : 0));
  RxState* to = transition->to;
  if (to != idle_ && !to->threads.empty()) {
    state->found_next[index] = to;
    state->found_steps[index] = transition->steps;
    if (in_place && !transition->matched) state->carried_next[index] = to;
  }
  if (to == state) {
    if (!keeps_first || (transition->matched && transition->match_source != 0)) state->stay_breaks_first = true;
    const size_t contexts = static_cast<size_t>(threads_.context_count());
    const uint8_t stay = transition->matched ? RxState::kMatchLoop
                         : in_place          ? RxState::kLoop | RxState::kInPlace
                                             : RxState::kLoop;
    for (int c = 0; c < 256; ++c) {
      if (threads_.byte_class(static_cast<unsigned char>(c)) == cls) {
        state->stay[static_cast<size_t>(c) * contexts + static_cast<size_t>(ctx)] = stay;
      }
    }
  }
  RxTransition* stored = cache_->store(state, index, std::move(transition));
  const long long made = static_cast<long long>(cache_->states() - states_before);
  if (!spend(static_cast<long long>((cache_->bytes() - bytes_before) / kBytesPerUnit) +
             made * kStateUnits)) {
    return nullptr;
  }
  return stored;
}

// Which classes of the transition's target need their slots computed: none
// (in place) when every class that is not fresh continues the class of the
// same index with nothing recorded; else, where possible, only the others,
// recomputed in ascending order, none reading a slot already recomputed.
void RxAutomaton::note_changed_classes(const RxState* from, RxTransition* transition) const {
  const size_t count = transition->source.size();
  std::vector<uint8_t> recomputed(count, 0);
  bool partial = true;
  for (size_t k = 0; k < count; ++k) {
    const int32_t source = transition->source[k];
    if (source == RxTransition::kFresh) continue;  // implicit
    const uint32_t begin = k == 0 ? 0 : transition->write_end[k - 1];
    const size_t from_class = static_cast<size_t>(source);
    const bool reads_slots = !from->class_fresh[from_class];
    if (from_class == k && reads_slots && transition->write_end[k] == begin) continue;  // kept
    if (reads_slots && from_class < k && recomputed[from_class]) partial = false;
    recomputed[k] = 1;
    transition->changed.push_back(static_cast<uint32_t>(k));
  }
  transition->in_place = partial && transition->changed.empty();
  transition->partial = partial;
  if (!partial) transition->changed.clear();
}

void RxAutomaton::fresh_slots(const uint16_t* fields, size_t count, int32_t position, int32_t* into) const {
  std::fill(into, into + fields_, -1);
  into[0] = position;
  for (size_t k = 0; k < count; ++k) into[fields[k]] = position;
}

// The slots of a fresh class of `from`: its position, and the group fields
// listed in the state's key.
void RxAutomaton::fresh_class_slots(const RxState* from, size_t klass, int32_t position, int32_t* into) const {
  const uint32_t* entry = from->key.data() + from->class_fields[klass];
  std::fill(into, into + fields_, -1);
  into[0] = position;
  for (uint32_t k = 0; k < entry[0]; ++k) into[entry[1 + k]] = position;
}

void RxAutomaton::load(const RxState* from, size_t klass, int32_t position, int32_t* into) const {
  if (from->class_fresh[klass]) {
    fresh_class_slots(from, klass, position, into);
    return;
  }
  const int32_t* slots = current_.data() + klass * fields_;
  if (fields_ <= kShortSlots) {
    std::memcpy(into, slots, kShortSlots * sizeof(int32_t));  // the buffers have room
  } else {
    std::memcpy(into, slots, fields_ * sizeof(int32_t));
  }
}

// The slots of the match that a step from `from` at `position` reaches.
void RxAutomaton::take_match(const RxState* from, const RxTransition* transition, int32_t position) {
  const int32_t after = position + 1;
  match_.resize(fields_ + kShortSlots);
  if (transition->match_source == RxTransition::kFresh) {
    fresh_slots(transition->match_writes.data(), transition->match_writes.size(), after, match_.data());
  } else {
    load(from, static_cast<size_t>(transition->match_source), position, match_.data());
    for (uint16_t field : transition->match_writes) match_[field] = after;
  }
  match_[1] = after;
}

// The slots of the classes after a step from `from` at `position`.
void RxAutomaton::carry(const RxState* from, const RxTransition* transition, int32_t position) {
  const int32_t after = position + 1;
  const size_t count = transition->source.size();
  following_.resize(count * fields_ + kShortSlots);
  for (size_t k = 0; k < count; ++k) {
    const int32_t source = transition->source[k];
    if (source == RxTransition::kFresh) continue;  // implicit
    int32_t* into = following_.data() + k * fields_;
    load(from, static_cast<size_t>(source), position, into);
    const uint32_t begin = k == 0 ? 0 : transition->write_end[k - 1];
    for (uint32_t w = begin; w < transition->write_end[k]; ++w) into[transition->writes[w]] = after;
  }
  current_.swap(following_);
}

// The same where only the transition's changed classes need their slots:
// they are recomputed in place.
void RxAutomaton::carry_changed(const RxState* from, const RxTransition* transition, int32_t position) {
  const int32_t after = position + 1;
  const size_t needed = transition->source.size() * fields_ + kShortSlots;
  if (current_.size() < needed) current_.resize(needed, -1);
  int32_t* slots = current_.data();
  for (uint32_t k : transition->changed) {
    const size_t source = static_cast<size_t>(transition->source[k]);
    int32_t* into = slots + k * fields_;
    if (from->class_fresh[source]) {
      fresh_class_slots(from, source, position, into);
    } else if (source != k) {
      const int32_t* copied = slots + source * fields_;
      if (fields_ == 2) {
        into[0] = copied[0];
        into[1] = copied[1];
      } else {
        std::memcpy(into, copied, fields_ * sizeof(int32_t));
      }
    }
    const uint32_t begin = k == 0 ? 0 : transition->write_end[k - 1];
    for (uint32_t w = begin; w < transition->write_end[k]; ++w) into[transition->writes[w]] = after;
  }
}

// Where the state is at `position`, no attempt begun before the returned
// position is alive, and none has matched: the winning attempt begins there
// or later.
void RxAutomaton::note_clean(const RxState* state, size_t position, size_t* clean) {
  const size_t oldest = static_cast<size_t>(state->oldest);
  if (state->oldest >= 0 && position >= oldest) *clean = std::max(*clean, position - oldest);
}

long long RxAutomaton::run(const unsigned char* text, size_t from, size_t limit, bool carry_slots, PassNotes* notes) {
  pass_from_ = from;
  built_ = 0;
  RxState* state = first_state(text, from, carry_slots);
  if (state == nullptr) return kFailed;
  long long match_end = step_.matched ? static_cast<long long>(from) : kNoMatch;
  size_t last_clean = from;
  // The first class of the state descends, without a break, from the
  // attempt that began at lineage_start (where the state was that attempt
  // alone); the last match so far came from it. Where there are no group
  // slots a class is one attempt, so that its start is the winner's.
  size_t lineage_start = from;
  bool lineage = true;
  bool winner_in_lineage = step_.matched;
  auto at_state = [&](const RxState* at, size_t here) {
    note_clean(at, here, &last_clean);
    if (at->oldest == 0) {
      lineage_start = here;
      lineage = true;
    }
  };
  auto took_step = [&](uint8_t steps) {
    if ((steps & RxState::kStepMatches) != 0) {
      winner_in_lineage = lineage && (steps & RxState::kStepMatchesFirst) != 0;
    }
    lineage = lineage && (steps & RxState::kStepKeepsFirst) != 0;
  };
  const size_t contexts = static_cast<size_t>(threads_.context_count());
  const size_t memory_per_class = 2 * fields_ * sizeof(int32_t);
  unsigned char context_of[256];
  for (int c = 0; c < 256; ++c) {
    context_of[c] = static_cast<unsigned char>(threads_.context_of(static_cast<unsigned char>(c)));
  }
  uint64_t entries = entries_;  // a local, so that stores through states do not reload it
  size_t position = from;
  while (position < limit) {
    if (state->threads.empty() && state->no_restart) break;
    // Bytes that lead back to the same state (with nothing to carry).
    const size_t before = position;
    const uint8_t* stay = state->stay.data();
    const uint8_t staying = carry_slots ? RxState::kInPlace : RxState::kLoop;
    if (contexts == 1) {
      while (position < limit && (stay[text[position]] & staying) != 0) ++position;
    } else {
      while (position < limit && (stay[text[position] * contexts + context_of[text[position + 1]]] & staying) != 0) {
        ++position;
      }
    }
    bool stayed_matching = false;
    if (!carry_slots && position < limit &&
        (stay[text[position] * contexts + (contexts == 1 ? 0 : context_of[text[position + 1]])] &
         RxState::kMatchLoop) != 0) {
      // Bytes that lead back here, some with a match: it ends after the
      // last of those.
      for (; position < limit; ++position) {
        const uint8_t here = stay[text[position] * contexts + (contexts == 1 ? 0 : context_of[text[position + 1]])];
        if ((here & (RxState::kLoop | RxState::kMatchLoop)) == 0) break;
        if ((here & RxState::kMatchLoop) != 0) {
          match_end = static_cast<long long>(position) + 1;
          stayed_matching = true;
        }
      }
    }
    if (position != before && state->stay_breaks_first) lineage = false;
    if (stayed_matching) winner_in_lineage = lineage;
    at_state(state, position);
    if (!spend(static_cast<long long>((position - before + 3) >> 2))) return kFailed;
    if (state == idle_ && position < limit) {
      // Only an attempt that begins here is alive: jump to the next place
      // where one can begin.
      const void* found = std::memchr(text + position, program_->start_char, limit - position);
      size_t to = found == nullptr ? limit : static_cast<size_t>(static_cast<const unsigned char*>(found) - text);
      if (!spend(1 + static_cast<long long>((to - position) >> 6))) return kFailed;
      position = to;
      at_state(state, position);
    }
    if (position >= limit) break;
    // Built steps that carry no slots, one after another (in the pass
    // without slots, those that match too).
    const size_t walked_from = position;
    long long cold = 0;
    for (;;) {
      const size_t index = static_cast<size_t>(threads_.byte_class(text[position])) * contexts +
                           context_of[text[position + 1]];
      RxState* next = (carry_slots ? state->carried_next : state->found_next)[index];
      if (next == nullptr || next == state) break;  // a look, or a stay
      if (!carry_slots) {
        const uint8_t steps = state->found_steps[index];
        if ((steps & RxState::kStepMatches) != 0) match_end = static_cast<long long>(position) + 1;
        took_step(steps);
      }
      state = next;
      cold += enter(state, &entries);
      if (++position == limit) break;
      at_state(state, position);
    }
    if (!spend(static_cast<long long>(position - walked_from) + cold)) return kFailed;
    if (position != walked_from) continue;
    const int cls = threads_.byte_class(text[position]);
    const int ctx = context_of[text[position + 1]];
    const size_t index = static_cast<size_t>(cls) * contexts + static_cast<size_t>(ctx);
    RxTransition* transition = state->next[index].get();
    if (transition == nullptr) {
      transition = build(&state, position, index, cls, ctx);
      if (transition == nullptr) return kFailed;
    }
    took_step(transition->steps);
    if (transition->matched) {
      match_end = static_cast<long long>(position) + 1;
      if (carry_slots) take_match(state, transition, static_cast<int32_t>(position));
    }
    if (carry_slots && !transition->in_place) {
      const size_t count = transition->source.size();
      if (count * memory_per_class > kMemoryCap / 2) {
        cut_off_ = true;
        return kFailed;
      }
      const long long units = kCarryUnits + static_cast<long long>(fields_ / kFieldsPerUnit);
      size_t carried = count;
      if (transition->partial) {
        carry_changed(state, transition, static_cast<int32_t>(position));
        carried = transition->changed.size();
      } else {
        carry(state, transition, static_cast<int32_t>(position));
      }
      if (!spend(static_cast<long long>(carried) * units)) return kFailed;
    }
    state = transition->to;
    ++position;
    if (position < limit) at_state(state, position);
    if (!spend(1 + enter(state, &entries))) return kFailed;
  }
  entries_ = entries;
  if (notes != nullptr) {
    notes->clean = last_clean;
    notes->winner = winner_in_lineage ? static_cast<long long>(lineage_start) : -1;
  }
  return match_end;
}
