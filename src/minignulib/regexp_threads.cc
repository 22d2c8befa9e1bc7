/*
 * Advances an ordered list of pattern threads over a text, one byte class at a time. init must
 * succeed first: it scans the compiled code, gives the consuming nodes their threads and groups
 * the 256 bytes into classes that the pattern cannot tell apart. start then lists the threads
 * reachable before the first byte, and step turns one list into the next; both use explore to
 * follow nodes that consume nothing. List order is priority. The seen marks, path and stack are
 * members reused by each call, so calls on one object must not overlap.
 */
#include "minignulib/regexp_threads.h"

#include <algorithm>
#include <cstring>
#include <string>

// Emptying the vectors keeps their capacity, so a reused step rarely allocates.
void RxStep::clear() {
  threads.clear();
  source.clear();
  write_end.clear();
  writes.clear();
  matched = false;
  match_source = kFromStart;
  match_writes.clear();
  work = 0;
}

namespace {

constexpr size_t kSetBytes = 32;

// Own bytes of a node after its header: the operand, except for a repeated
// node or an alternative, which follow as nodes of their own.
long operand_size(const unsigned char* node, const unsigned char* end) {
  unsigned char kind = rx_kind(node);
  const unsigned char* operand = rx_operand(node);
  switch (kind) {
    case kExact:
    case kAnyOf:
    case kAnyBut: {
      // The search is bounded by the code's end, so an unterminated operand answers -1 instead of
      // being read past. The terminator counts: "abc" takes 4 bytes.
      const void* zero = std::memchr(operand, 0, static_cast<size_t>(end - operand));
      if (zero == nullptr) return -1;
      return static_cast<const unsigned char*>(zero) - operand + 1;
    }
    case kClass:
    case kOpen:
    case kClose:
      return 1;
    default:
      // Stars, pluses and branches answer 0, so the scan in init goes on with the node inside
      // them. Groups 1 to 9 in their short form carry the number in the kind and have no operand
      // either.
      if (kind <= kWordEnd || rx_is_open(kind) || rx_is_close(kind)) return 0;
      return -1;
  }
}

}  // namespace

// Equal sets share one copy, so a set used by many nodes splits the byte classes once.
const unsigned char* RxThreads::intern_set(const unsigned char* bits) {
  std::string key(reinterpret_cast<const char*>(bits), kSetBytes);
  auto found = set_index_.find(key);
  if (found != set_index_.end()) return sets_[found->second].data();
  set_index_.emplace(key, sets_.size());
  sets_.emplace_back(bits, bits + kSetBytes);
  setup_work_ += 8;
  return sets_.back().data();
}

// The bytes that a node of one character accepts (never the text's end);
// none for another kind, which the walk repeats no time.
const unsigned char* RxThreads::set_of_node(const unsigned char* node) {
  unsigned char bits[kSetBytes] = {};
  rx_add_single(node, bits);
  if (rx_kind(node) == kAnyOf || rx_kind(node) == kAnyBut) {
    setup_work_ += static_cast<long long>(std::strlen(reinterpret_cast<const char*>(rx_operand(node))));
  }
  return intern_set(bits);
}

bool RxThreads::add_node_threads(const unsigned char* node) {
  unsigned char kind = rx_kind(node);
  // Recorded before any thread is added, so it is the id of the node's first thread; its further
  // threads have the ids that follow.
  thread_at_[static_cast<size_t>(node - code_)] = static_cast<uint32_t>(threads_.size());
  switch (kind) {
    case kAny:
    case kAnyOf:
    case kAnyBut:
    case kClass:
      threads_.push_back({node, set_of_node(node), kFollow});
      return true;
    case kExact: {
      size_t length = std::strlen(reinterpret_cast<const char*>(rx_operand(node)));
      if (length == 0) return false;
      // One thread waits at each character. If "abc" starts at id 7, threads 7 and 8 advance to
      // the next id and thread 9 leaves the node.
      for (size_t k = 0; k < length; ++k) {
        unsigned char bits[kSetBytes] = {};
        rx_set_add(bits, rx_operand(node)[k]);
        threads_.push_back({node, intern_set(bits), k + 1 < length ? kNextOffset : kFollow});
      }
      return true;
    }
    case kStar:
    case kPlus: {
      const unsigned char* item = rx_operand(node);
      if (item + kRxNodeSize > code_ + code_size_) return false;
      const unsigned char* accepts = set_of_node(item);
      if (kind == kStar) {
        threads_.push_back({node, accepts, kEnterStar});
      } else {
        // Two threads are needed because the node may be left only after one character: a list
        // holding the first alone has not yet met the minimum.
        threads_.push_back({node, accepts, kEnterLoop});  // before the first character
        threads_.push_back({node, accepts, kEnterLoop});  // after it
      }
      return true;
    }
    default:
      return true;  // consumes nothing
  }
}

// Refines one class holding all bytes by each set in turn: bytes stay together only if they agree
// on every set. After the zero split, byte 0 is class 0 and the rest class 1; splitting by {a}
// then keeps those two and makes 'a' class 2. Byte 0 is visited first each time, so it remains
// class 0, alone.
void RxThreads::compute_byte_classes(bool word_context) {
  std::vector<const unsigned char*> splits;
  unsigned char zero[kSetBytes] = {};
  rx_set_add(zero, 0);
  splits.push_back(zero);
  for (const std::vector<unsigned char>& set : sets_) splits.push_back(set.data());
  unsigned char word[kSetBytes] = {};
  if (word_context) {
    for (int c = 1; c < 256; ++c) {
      if (rx_isword(c)) rx_set_add(word, static_cast<unsigned char>(c));
    }
    // Without this split a class could mix word and other bytes, and its one representative could
    // not tell whether the previous character was a word character.
    splits.push_back(word);
  }
  std::memset(byte_class_, 0, sizeof(byte_class_));
  class_count_ = 1;
  for (const unsigned char* bits : splits) {
    // A key is twice the old class plus membership, and there are at most 256 classes, so keys
    // stay below 512.
    int remap[512];
    std::fill(remap, remap + 2 * class_count_, -1);
    int count = 0;
    for (int c = 0; c < 256; ++c) {
      int key = byte_class_[c] * 2 + (rx_set_has(bits, static_cast<unsigned char>(c)) ? 1 : 0);
      if (remap[key] < 0) remap[key] = count++;
      byte_class_[c] = static_cast<unsigned char>(remap[key]);
    }
    class_count_ = count;
    setup_work_ += 16;
  }
  // Counting down leaves the smallest byte of each class as its representative.
  for (int c = 255; c >= 0; --c) class_byte_[byte_class_[c]] = static_cast<unsigned char>(c);
}

bool RxThreads::init(const rx_program* program, int tracked_fields) {
  code_ = rx_code(program);
  code_size_ = program->code_size;
  tracked_fields_ = tracked_fields;
  thread_at_.assign(static_cast<size_t>(code_size_), 0);
  node_seen_.assign(static_cast<size_t>(code_size_), 0);
  setup_work_ = code_size_;
  bool word_start = false;
  bool looks_ahead = false;
  const unsigned char* end = code_ + code_size_;
  // Goes through the nodes as they lie in memory, after the magic byte, not along their links, so
  // nodes inside alternatives and repeats are reached too.
  for (const unsigned char* node = code_ + 1; node < end;) {
    if (node + kRxNodeSize > end) return false;
    long size = operand_size(node, end);
    if (size < 0 || !add_node_threads(node)) return false;
    unsigned char kind = rx_kind(node);
    word_start = word_start || kind == kWordStart;
    looks_ahead = looks_ahead || kind == kWordStart || kind == kWordEnd || kind == kTextEnd;
    node += kRxNodeSize + size;
  }
  thread_seen_.assign(threads_.size() + 1, 0);
  // Three contexts are the next byte being the end, a word character or another. Without a node
  // that tests the next byte, one is enough and fewer transitions are needed.
  context_count_ = looks_ahead ? 3 : 1;
  compute_byte_classes(word_start);
  if (program->start_char != 0) first_literal_thread_ = thread_of(rx_operand(code_ + 1));
  return true;
}

RxThreads::Context RxThreads::context_after(int cls, int ctx) const {
  Context context;
  context.at_text_start = false;
  context.previous_is_word = rx_isword(class_byte_[cls]) != 0;
  // Any byte of the right sort will do, as the tests ask only whether it is 0 or a word character.
  // With a single context no test reads it.
  context.next = context_count_ == 1 ? ' ' : ctx == 0 ? 0 : ctx == 1 ? 'a' : ' ';
  return context;
}

// Marks are compared with the current stamp, so a new step need not clear the array. Visiting a
// node once per stamp also ends loops that consume nothing.
bool RxThreads::seen_node(const unsigned char* node) {
  uint32_t& mark = node_seen_[static_cast<size_t>(node - code_)];
  if (mark == stamp_) return true;
  mark = stamp_;
  return false;
}

void RxThreads::add_thread(uint32_t id, int32_t source, RxStep* out) {
  // Threads arrive in priority order, so the first to reach an id keeps it, and a later one, whose
  // future would be the same, is dropped.
  if (thread_seen_[id] == stamp_) return;
  thread_seen_[id] = stamp_;
  out->threads.push_back(id);
  out->source.push_back(source);
  out->writes.insert(out->writes.end(), path_.begin(), path_.end());
  out->write_end.push_back(static_cast<uint32_t>(out->writes.size()));
}

// Walks depth first with its own stack, so deep patterns cannot exhaust the call stack. path_
// holds the group fields passed on the way to the current node and is copied to each thread added.
// False means damaged code; reaching the end node is a true answer with matched set.
bool RxThreads::explore(Op op, const unsigned char* node, int32_t source, const Context& context,
                        RxStep* out) {
  stack_.clear();
  path_.clear();
  stack_.push_back({op, node});
  while (!stack_.empty()) {
    Frame frame = stack_.back();
    stack_.pop_back();
    // This frame lies below whatever was pushed inside the group and above what was pushed before
    // it. In (a|b)|c, both a and b see the group's start field, and it is gone when c is popped.
    if (frame.op == kDropWrite) {
      path_.pop_back();
      continue;
    }
    const unsigned char* at = frame.node;
    if (frame.op == kEnterPlusLoop) {
      // One character has been taken, so the second thread of the plus applies. It is added before
      // the walk goes on to what follows, which makes repeating preferred to leaving.
      uint32_t loop = thread_of(at) + 1;
      if (thread_seen_[loop] == stamp_) continue;
      add_thread(loop, source, out);
      at = rx_next(at);
    }
    for (;;) {
      if (at == nullptr || at < code_ || at >= code_ + code_size_) {
        rx_report_error("corrupted pointers");
        return false;
      }
      ++out->work;
      if (seen_node(at)) break;  // explored from here already, with a higher priority
      const unsigned char* next = rx_next(at);
      unsigned char kind = rx_kind(at);
      bool go_on = true;
      switch (kind) {
        case kTextStart:
        case kTextEnd:
        case kWordStart:
        case kWordEnd:
          go_on = rx_test_holds(kind, context.at_text_start, context.previous_is_word, context.next);
          break;
        case kNothing:
        case kBack:
          break;
        case kBranch:
          if (!rx_has_choice(at)) {
            next = rx_operand(at);
            break;
          }
          {
            size_t first = stack_.size();
            for (const unsigned char* alt = at; alt != nullptr && rx_kind(alt) == kBranch; alt = rx_next(alt)) {
              stack_.push_back({kExplore, rx_operand(alt)});
              ++out->work;
            }
            // The stack pops from its end: a|b|c is pushed as a, b, c and turned into c, b, a, so
            // that a, the preferred alternative, is explored first.
            std::reverse(stack_.begin() + static_cast<long>(first), stack_.end());
          }
          go_on = false;
          break;
        case kStar:
          // The walk goes on past the star, since zero repeats are allowed; adding the thread
          // first ranks another repeat above leaving.
          add_thread(thread_of(at), source, out);
          break;
        case kPlus:
        case kAny:
        case kAnyOf:
        case kAnyBut:
        case kClass:
        case kExact:
          add_thread(thread_of(at), source, out);
          go_on = false;
          break;
        case kEnd:
          // Threads already listed rank above this match and stay, as they may still lead to a
          // better one. What remains on the stack ranks below it and is abandoned.
          out->matched = true;
          out->match_source = source;
          out->match_writes = path_;
          return true;
        default:
          if (!rx_is_open(kind) && !rx_is_close(kind)) {
            rx_report_error("regexp corruption");
            return false;
          }
          {
            // Group 1 has field 2 for its start and 3 for its end. Fields beyond the tracked ones
            // are not recorded, which saves work when few slots are wanted.
            int field = 2 * rx_group(at) + (rx_is_close(kind) ? 1 : 0);
            if (field < tracked_fields_) {
              path_.push_back(static_cast<uint16_t>(field));
              stack_.push_back({kDropWrite, nullptr});
            }
          }
          break;
      }
      if (!go_on) break;
      at = next;
    }
  }
  return true;
}

void RxThreads::next_stamp() {
  if (++stamp_ != 0) return;
  // When the counter wraps to 0, old marks could equal new stamps. Marks are reset to 0 and
  // counting resumes at 1, so 0 keeps meaning not seen.
  std::fill(node_seen_.begin(), node_seen_.end(), 0);
  std::fill(thread_seen_.begin(), thread_seen_.end(), 0);
  stamp_ = 1;
}

bool RxThreads::start(const Context& context, RxStep* out) {
  out->clear();
  next_stamp();
  return explore(kExplore, code_ + 1, RxStep::kFromStart, context, out);
}

// The threads must come in priority order, and one stamp covers the whole step, so duplicates are
// dropped across threads as well. Sources are positions in the given list, not thread ids.
bool RxThreads::step(const uint32_t* threads, size_t count, int cls, const Context& context, bool restart,
                     RxStep* out) {
  out->clear();
  next_stamp();
  const unsigned char c = class_byte_[cls];
  out->work += static_cast<long long>(count);
  for (size_t i = 0; i < count; ++i) {
    const Thread& thread = threads_[threads[i]];
    if (!rx_set_has(thread.accepts, c)) continue;
    const int32_t source = static_cast<int32_t>(i);
    bool ok = true;
    switch (thread.advance) {
      case kNextOffset:
        // An earlier exploration may have left fields in the path; moving inside a literal records
        // none.
        path_.clear();
        add_thread(threads[i] + 1, source, out);
        break;
      case kFollow:
        ok = explore(kExplore, rx_next(thread.node), source, context, out);
        break;
      case kEnterStar:
        ok = explore(kExplore, thread.node, source, context, out);
        break;
      case kEnterLoop:
        ok = explore(kEnterPlusLoop, thread.node, source, context, out);
        break;
    }
    if (!ok) return false;
    // Later threads and a new attempt rank below this match, so they are cut off.
    if (out->matched) return true;
  }
  // A new attempt begins further right than the live ones, so it comes last and wins only if they
  // fail.
  if (restart) return explore(kExplore, code_ + 1, RxStep::kFromStart, context, out);
  return true;
}
