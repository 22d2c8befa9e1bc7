// The automaton's states, each an ordered thread list, with the transitions
// built from them so far, under a cap on their memory.
//
// Threads whose slots are known to be equal form a run ("class") in the
// list, and slots are kept per class: the threads of one match attempt
// usually share them. A state's key says everything that its future depends
// on: whether new match attempts may still begin (none once a thread has
// matched), and per thread, in priority order, its id, whether it joins the
// class of the thread before it, and whether its class is "fresh": the
// attempt that began at the state's own position, whose slots are implicit
// (that position, and the group fields that the attempt recorded there,
// listed in the key).
//
// Not thread-safe: one cache per search. The cache owns its states and
// transitions; clear() invalidates every pointer it gave out.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_STATE_CACHE_H_
#define QUORVANTA_MINIGNULIB_REGEXP_STATE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

struct RxState;

// The step from a state over one byte class in one context.
struct RxTransition {
  static constexpr int32_t kFresh = -1;

  RxState* to = nullptr;
  // Every class of `to` that is not fresh has the slots of the class of the
  // same index before the step: nothing to carry.
  bool in_place = false;
  // Else, when `partial`, the classes listed in `changed` (in ascending
  // order) are the only ones to recompute: every other class keeps its slots
  // where they are, and none of them reads a slot already recomputed.
  bool partial = false;
  std::vector<uint32_t> changed;
  bool matched = false;
  int32_t match_source = kFresh;  // the class whose slots the match takes
  // RxState::kStep* flags of the step.
  uint8_t steps = 0;
  // Per class of `to`: the class it continues, or kFresh; and the group
  // fields it records at the new position: writes[write_end[k - 1] ..
  // write_end[k]).
  std::vector<int32_t> source;
  std::vector<uint32_t> write_end;
  std::vector<uint16_t> writes;
  std::vector<uint16_t> match_writes;
};

struct RxState {
  static constexpr uint32_t kFreshBit = 0x80000000u;
  static constexpr uint32_t kJoinBit = 0x40000000u;
  static constexpr uint32_t kIdMask = 0x3FFFFFFFu;

  // [no_restart, thread count, then per thread: id | kJoinBit | kFreshBit,
  // and after the first thread of a fresh class the count of its group
  // fields and the fields].
  std::vector<uint32_t> key;
  bool no_restart = false;
  std::vector<uint32_t> threads;
  std::vector<uint32_t> thread_class;
  std::vector<uint8_t> class_fresh;
  std::vector<uint32_t> class_fields;  // per class: index in key of its field count
  // Built transitions, per byte class and context.
  std::vector<std::unique_ptr<RxTransition>> next;
  // The same, where a step leads to a state that needs no look (not the
  // idle one, nor one without threads): the state it leads to, else null.
  // `found_next` for a pass without slots, with the step's flags in
  // `found_steps`; `carried_next` where the step neither matches nor
  // carries anything.
  std::vector<RxState*> found_next;
  std::vector<uint8_t> found_steps;
  std::vector<RxState*> carried_next;
  // A step's flags: a thread matches; the first class continues the first
  // class before the step; the match takes that class's slots.
  static constexpr uint8_t kStepMatches = 1;
  static constexpr uint8_t kStepKeepsFirst = 2;
  static constexpr uint8_t kStepMatchesFirst = 4;
  // Some step that leads back here does not keep the first class, or
  // matches with another.
  bool stay_breaks_first = false;
  // When the search last entered the state (its count of entries then), for
  // the cost of entering it again.
  uint64_t last_entered = 0;
  // While new attempts may begin: every live attempt began at most this
  // many bytes before the state's position (0 when all belong to the
  // attempt that begins there); else, or when that is not bounded, -1.
  // kAgeUnknown until the automaton has looked.
  static constexpr int32_t kAgeUnknown = -2;
  int32_t oldest = kAgeUnknown;
  // Per byte and context of the next byte (byte * contexts + context):
  // kLoop when the step leads back here without a match, kLoop | kInPlace
  // when it also carries nothing; kMatchLoop when it leads back here with a
  // match.
  static constexpr uint8_t kLoop = 1;
  static constexpr uint8_t kInPlace = 2;
  static constexpr uint8_t kMatchLoop = 4;
  std::vector<uint8_t> stay;

  size_t class_count() const { return class_fresh.size(); }

};

class RxStateCache {
 public:
  // `transitions` per state (byte classes times contexts), `contexts` per
  // byte; `memory_cap` in bytes for the states and transitions together.
  RxStateCache(size_t transitions, size_t contexts, size_t memory_cap)
      : transitions_(transitions), contexts_(contexts), cap_(memory_cap) {}

  // The state with the key, made when it is new.
  RxState* intern(const std::vector<uint32_t>& key);
  // Stores the transition of `from` at `index`, and answers it.
  RxTransition* store(RxState* from, size_t index, std::unique_ptr<RxTransition> transition);

  bool full() const { return bytes_ > cap_; }
  // Memory of the states and transitions made since the last clear().
  size_t bytes() const { return bytes_; }
  void clear();
  size_t states() const { return states_.size(); }

 private:
  size_t transitions_;
  size_t contexts_;
  size_t cap_;
  size_t bytes_ = 0;
  std::vector<std::unique_ptr<RxState>> states_;
  std::unordered_map<std::string_view, RxState*> index_;
};

#endif  // QUORVANTA_MINIGNULIB_REGEXP_STATE_CACHE_H_
