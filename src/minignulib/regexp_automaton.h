// Search by thread automaton: the answer of the backtracking walk (match or
// not, slot 0 and every group slot) in time linear in the text, for the
// searches on which the walk would take too long.
//
// All live threads advance one byte at a time in the walk's priority order,
// each with its own slots. Steps are cached per state (an ordered thread
// list) under a memory cap, so that a search whose threads settle into a few
// states costs a table look-up per byte. A first pass without slots finds
// whether there is a match and where the winning one ends; a second pass up
// to that end carries the slots, beginning where no attempt begun earlier
// was alive. With slot 0 alone it is skipped when the first pass could tell
// where the winning attempt began.
//
// A search counts its work (bytes stepped, nodes explored, slots carried,
// states and transitions made, states entered again after many others);
// one that goes over its budget or past its deadline, or whose live
// threads' slots would exceed their memory cap, ends with RX_INTERNAL and
// cut_off() set. With hand-back, a search whose cache fills early while it
// keeps missing (many steps built, few bytes stepped per step built) ends
// with RX_INTERNAL and thrashed() set instead: the walk serves such texts
// better.
//
// Not thread-safe: one object per search; nothing is shared between
// searches. The program must outlive the object.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_AUTOMATON_H_
#define QUORVANTA_MINIGNULIB_REGEXP_AUTOMATON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "minignulib/regexp_deadline.h"
#include "minignulib/regexp_state_cache.h"
#include "minignulib/regexp_threads.h"

class RxAutomaton {
 public:
  // Memory for the cached states and transitions of one search (unless the
  // options say otherwise). The slots of the live classes, in both of their
  // buffers, may take half as much again: a step that needs more cuts the
  // search off.
  static constexpr size_t kMemoryCap = size_t{16} << 20;

  struct Options {
    size_t state_memory = kMemoryCap;
    bool hand_back = false;
    size_t from = 0;                 // attempts begin here or later (those before fail)
    RxDeadline* deadline = nullptr;  // not owned; may be null
  };

  RxAutomaton(const rx_program* program, long long work_budget);
  RxAutomaton(const rx_program* program, long long work_budget, const Options& options);

  // Searches `text` of `length` bytes (the text's first zero byte): 1 with
  // the first `slot_count` slots set (groups beyond the program's -1), 0
  // when there is no match, RX_INTERNAL when cut off or when the code is not
  // well formed. `slots` may be null.
  int search(const char* text, size_t length, int slot_count, rx_slot* slots);

  bool cut_off() const { return cut_off_; }
  bool thrashed() const { return thrashed_; }
  long long work() const { return work_; }

 private:
  static constexpr long long kNoMatch = -1;
  static constexpr long long kFailed = -2;  // cut off, thrashed or corrupt

  // What a pass without slots learnt of the winning attempt's start: it
  // begins at `clean` or later (attempts begun before were all dead, none
  // having matched); `winner`, where it begins, when known (else -1).
  struct PassNotes {
    size_t clean = 0;
    long long winner = -1;
  };

  // One pass over text[from, limit), with attempts from `from` on: the end
  // of the winning match, kNoMatch, or kFailed. With `carry_slots`, the
  // slots of the match are in match_; without, `notes` (when given) are
  // filled.
  long long run(const unsigned char* text, size_t from, size_t limit, bool carry_slots, PassNotes* notes);
  RxState* first_state(const unsigned char* text, size_t from, bool carry_slots);
  RxTransition* build(RxState** from, size_t position, size_t index, int cls, int ctx);
  RxState* classify(const RxStep& step, const RxState* from, bool no_restart, RxTransition* into);
  bool make_room(RxState** current, size_t position);
  bool keeps_missing(size_t position) const;
  RxState* idle_state();
  RxState* intern(const std::vector<uint32_t>& key);
  static void note_clean(const RxState* state, size_t position, size_t* clean);
  void take_match(const RxState* from, const RxTransition* transition, int32_t position);
  void note_changed_classes(const RxState* from, RxTransition* transition) const;
  void carry(const RxState* from, const RxTransition* transition, int32_t position);
  void carry_changed(const RxState* from, const RxTransition* transition, int32_t position);
  void fresh_class_slots(const RxState* from, size_t klass, int32_t position, int32_t* into) const;
  void load(const RxState* from, size_t klass, int32_t position, int32_t* into) const;
  void fresh_slots(const uint16_t* fields, size_t count, int32_t position, int32_t* into) const;
  static long long enter(RxState* state, uint64_t* entries);
  bool spend(long long units);
  bool past_deadline();

  const rx_program* program_;
  RxThreads threads_;
  std::unique_ptr<RxStateCache> cache_;
  RxStep step_;
  std::vector<uint32_t> key_;
  RxState* idle_ = nullptr;  // only the first literal's thread, of the attempt at its position
  size_t fields_ = 0;        // slot fields carried per thread
  std::vector<int32_t> current_;  // slots per class of the current state
  std::vector<int32_t> following_;
  std::vector<int32_t> match_;
  long long budget_;
  Options options_;
  long long work_ = 0;
  long long next_clock_ = 0;  // work at which the deadline is read next
  uint64_t entries_ = 0;      // states entered
  // Where the pass began, and the steps that it built.
  size_t pass_from_ = 0;
  long long built_ = 0;
  bool cut_off_ = false;
  bool thrashed_ = false;
};

#endif  // QUORVANTA_MINIGNULIB_REGEXP_AUTOMATON_H_
