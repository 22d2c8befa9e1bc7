// The node program seen as threads, for the automaton that stands in for the
// backtracking walk on texts where the walk would take too long.
//
// A thread is a place where the walk consumes a character: one per matching
// node, one per offset inside a literal run, one per "star" and two per
// "plus" (before and after its first character). RxThreads::step() takes the
// ordered threads at one text position and the next byte and computes the
// ordered threads at the following position, in the order in which the walk
// would try them: alternatives in order, greedy repetitions longest first,
// threads of earlier starts before later ones, and nothing after a thread
// that reaches the end node (lower-priority threads are dropped once a
// higher one matches). Along the way it notes which group fields each new
// thread records, so that the caller can carry each thread's slots.
//
// Bytes that every node treats alike share a class, and the character after
// the position matters only as one of three contexts (the end of the text, a
// word character, another one); a step depends on the class and the context
// alone, so its result can be cached.
//
// Not thread-safe: one object per search. The program must outlive it.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_THREADS_H_
#define QUORVANTA_MINIGNULIB_REGEXP_THREADS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "minignulib/regexp_internal.h"

// One step's result. Thread entries are thread ids; `source` gives, for each,
// the index of the thread it continues in the list stepped from, or
// kFromStart for a thread of a match attempt that begins at the new position.
struct RxStep {
  static constexpr int32_t kFromStart = -1;

  std::vector<uint32_t> threads;
  std::vector<int32_t> source;
  // The group fields (2 * group for its start, + 1 for its end) that thread
  // j records at the new position: writes[write_end[j - 1] .. write_end[j]).
  std::vector<uint32_t> write_end;
  std::vector<uint16_t> writes;
  // A thread reached the end node: the match ends at the new position.
  bool matched = false;
  int32_t match_source = kFromStart;
  std::vector<uint16_t> match_writes;
  // Nodes visited, for the caller's work budget.
  long long work = 0;

  void clear();
};

class RxThreads {
 public:
  // What a step can see around the new position.
  struct Context {
    bool at_text_start;
    bool previous_is_word;
    unsigned char next;  // the character at the position, 0 at the end
  };

  // Reads the program's code. `tracked_fields` is twice the number of slots
  // whose groups are recorded. False for code that is not well formed.
  bool init(const rx_program* program, int tracked_fields);

  // Work that init() took, for the caller's budget.
  long long setup_work() const { return setup_work_; }

  int class_count() const { return class_count_; }
  int byte_class(unsigned char c) const { return byte_class_[c]; }
  // 1 when no node looks at the next character, else 3.
  int context_count() const { return context_count_; }
  int context_of(unsigned char next) const {
    return context_count_ == 1 ? 0 : next == 0 ? 0 : rx_isword(next) ? 1 : 2;
  }
  // The context of a step into a position after a byte of class `cls`, with
  // the next character of context `ctx`.
  Context context_after(int cls, int ctx) const;

  // The threads of a match attempt that begins at a position, with no
  // thread stepped from. False when the code is not well formed.
  bool start(const Context& context, RxStep* out);

  // Steps `count` threads over a byte of class `cls` into `context`. With
  // `restart`, an attempt that begins at the new position follows them,
  // unless one of them matched. False when the code is not well formed.
  bool step(const uint32_t* threads, size_t count, int cls, const Context& context, bool restart,
            RxStep* out);

  // Thread id of the first node of a program whose first node is a literal
  // run (the program has a start character).
  uint32_t first_literal_thread() const { return first_literal_thread_; }

 private:
  // What a thread does with a character that it accepts.
  enum Advance : uint8_t {
    kNextOffset,  // the following offset of a literal run
    kFollow,      // the node after this one
    kEnterStar,   // stay in the repetition (the star node again)
    kEnterLoop,   // the "plus" after its first character
  };
  struct Thread {
    const unsigned char* node;
    const unsigned char* accepts;  // 32-byte set
    Advance advance;
  };
  enum Op : uint8_t { kExplore, kEnterPlusLoop, kDropWrite };
  struct Frame {
    Op op;
    const unsigned char* node;
  };

  bool add_node_threads(const unsigned char* node);
  const unsigned char* set_of_node(const unsigned char* node);
  const unsigned char* intern_set(const unsigned char* bits);
  void compute_byte_classes(bool word_context);

  // Explores from a node at the new position: adds the threads reached, or
  // notes the match; false for code that is not well formed.
  bool explore(Op op, const unsigned char* node, int32_t source, const Context& context, RxStep* out);
  void add_thread(uint32_t id, int32_t source, RxStep* out);
  bool seen_node(const unsigned char* node);
  void next_stamp();
  uint32_t thread_of(const unsigned char* node) const {
    return thread_at_[static_cast<size_t>(node - code_)];
  }

  const unsigned char* code_ = nullptr;
  long code_size_ = 0;
  int tracked_fields_ = 0;
  std::vector<Thread> threads_;
  std::vector<uint32_t> thread_at_;  // code offset -> first thread id of the node
  std::vector<std::vector<unsigned char>> sets_;
  std::unordered_map<std::string, size_t> set_index_;
  int class_count_ = 1;
  int context_count_ = 1;
  unsigned char byte_class_[256] = {};
  unsigned char class_byte_[256] = {};  // one byte of each class
  uint32_t first_literal_thread_ = 0;
  long long setup_work_ = 0;

  // Per step: marks of the nodes and threads already reached at the new
  // position, the exploration stack and the group fields on its path.
  uint32_t stamp_ = 0;
  std::vector<uint32_t> node_seen_;
  std::vector<uint32_t> thread_seen_;
  std::vector<Frame> stack_;
  std::vector<uint16_t> path_;
};

#endif  // QUORVANTA_MINIGNULIB_REGEXP_THREADS_H_
