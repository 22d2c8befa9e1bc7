/*
 * Interns automaton states by their key, so that equal thread lists share one state and the
 * transitions stored in it. A new state has its key unpacked into per-thread and per-class lists,
 * then enters an index whose entries view the key inside the state. Estimated memory is added up
 * as states and transitions arrive; nothing is evicted here, so the caller has to watch the total
 * and clear the cache.
 */
#include "minignulib/regexp_state_cache.h"

namespace {

// Bytes of a hash-map entry beside the key and value.
constexpr size_t kIndexEntryBytes = 64;

std::string_view key_bytes(const std::vector<uint32_t>& key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(uint32_t));
}

// Fills the lists of a state from its key.
void read_key(RxState* state) {
  const std::vector<uint32_t>& key = state->key;
  state->no_restart = key[0] != 0;
  state->threads.reserve(key[1]);
  state->thread_class.reserve(key[1]);
  for (size_t at = 2; at < key.size();) {
    uint32_t entry = key[at++];
    state->threads.push_back(entry & RxState::kIdMask);
    // The first thread has no class before it to join, so its join bit is ignored. For the key [0,
    // 3, 5|fresh, 1, 2, 6|join, 9], threads 5 and 6 share class 0 and thread 9 opens class 1.
    bool joins = (entry & RxState::kJoinBit) != 0 && !state->class_fresh.empty();
    state->thread_class.push_back(static_cast<uint32_t>(state->class_fresh.size() - (joins ? 1 : 0)));
    if (joins) continue;
    bool fresh = (entry & RxState::kFreshBit) != 0;
    state->class_fresh.push_back(fresh ? 1 : 0);
    state->class_fields.push_back(static_cast<uint32_t>(at));
    // Steps over the field count and the fields, which would otherwise be read as thread entries.
    if (fresh) at += 1 + key[at];
  }
}

}  // namespace

RxState* RxStateCache::intern(const std::vector<uint32_t>& key) {
  auto found = index_.find(key_bytes(key));
  if (found != index_.end()) return found->second;
  std::unique_ptr<RxState> state(new RxState);
  state->key = key;
  read_key(state.get());
  state->next.resize(transitions_);
  state->found_next.assign(transitions_, nullptr);
  state->found_steps.assign(transitions_, 0);
  state->carried_next.assign(transitions_, nullptr);
  state->stay.assign(256 * contexts_, 0);
  bytes_ += sizeof(RxState) + key.size() * sizeof(uint32_t) + state->threads.size() * 2 * sizeof(uint32_t) +
            state->class_count() * (sizeof(uint32_t) + 1) +
            transitions_ * (sizeof(std::unique_ptr<RxTransition>) + 2 * sizeof(RxState*) + 1) + state->stay.size() +
            kIndexEntryBytes;
  RxState* made = state.get();
  // The index must view the state's own copy of the key, since the argument may change or go away
  // after the call. The state is on the heap, so moving its owner into states_ leaves the view
  // valid.
  index_.emplace(key_bytes(made->key), made);
  states_.push_back(std::move(state));
  return made;
}

RxTransition* RxStateCache::store(RxState* from, size_t index, std::unique_ptr<RxTransition> transition) {
  // The sizes are read before the move below empties the pointer.
  bytes_ += sizeof(RxTransition) + transition->source.size() * sizeof(int32_t) +
            (transition->write_end.size() + transition->changed.size()) * sizeof(uint32_t) +
            (transition->writes.size() + transition->match_writes.size()) * sizeof(uint16_t);
  from->next[index] = std::move(transition);
  return from->next[index].get();
}

void RxStateCache::clear() {
  // The index goes first because its keys view memory owned by the states.
  index_.clear();
  states_.clear();
  bytes_ = 0;
}
