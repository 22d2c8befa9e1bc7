// Compiler of regular expressions: recursive descent in two passes, the first
// only counting the size of the code, the second writing it.
#include <algorithm>
#include <cstring>

#include "minignulib/regexp_internal.h"

namespace {

// What a parsed item can match.
enum : int {
  // These are bits, combined with |. An atom sets them for itself, and piece(), alternative() and
  // expression() pass up only what still holds for the larger item. kSimple stops at piece(),
  // which uses it to choose between a one-node repetition and a loop of branches.
  kWorst = 0,
  kHasWidth = 1,  // never matches the empty text
  kSimple = 2,    // matches exactly one character
  kStartsWithRepetition = 4,
};

// A literal run ends before any of these. "]" is not among them, so outside a set it is an
// ordinary character.
const char kMeta[] = "^$.[()|?+*\\";
// The position of a letter here is the number written into the code for its class, so reordering
// the string changes what compiled programs contain.
const char kClassLetters[] = "mabcdglpnsuxw";

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// Parse state of one compile; node references are offsets into the code.
class Parser {
 public:
  Parser(const char* pattern, unsigned char* code) : pos_(pattern), code_(code) {}

  // Parses the whole pattern; answers 0 or an error code.
  int parse(int* flags) {
    // The marker takes offset 0, so the first branch is at offset 1, where set_hints() looks for
    // it. The pattern "ab" gives the marker, kBranch at 1, kExact at 4 with its text and zero byte
    // at 7 to 9, and kEnd at 10: 13 bytes.
    emit_byte(kRxMagic);
    expression(false, flags);
    return error_;
  }

  long size() const { return size_; }
  int groups() const { return next_group_ - 1; }
  long longest_set() const { return longest_set_; }

 private:
  static constexpr int kNone = -1;

  bool emitting() const { return code_ != nullptr; }

  // Only the first error is kept and reported. The kNone it returns makes each caller give up in
  // turn, so the parse unwinds without emitting more.
  int fail(int code, const char* message) {
    if (error_ == 0) {
      error_ = code;
      rx_report_error(message);
    }
    return kNone;
  }

  // The two zero bytes mean "no successor yet"; link_tail() recognises the end of a chain by them.
  // The offset is returned in the sizing pass too, so both passes take the same path and reach the
  // same size.
  int emit_node(unsigned char kind) {
    int at = static_cast<int>(size_);
    if (emitting()) {
      code_[at] = kind;
      code_[at + 1] = 0;
      code_[at + 2] = 0;
    }
    size_ += kRxNodeSize;
    return at;
  }

  void emit_byte(unsigned char b) {
    if (emitting()) code_[size_] = b;
    ++size_;
  }

  // Inserts a node in front of the operand at `at`, moving it up.
  void insert_node(unsigned char kind, int at) {
    // The moved bytes keep their meaning because links are distances between nodes, not absolute
    // positions. This holds only while the operand is the last thing emitted and nothing outside
    // it links into it, so piece() inserts before its caller links the item.
    if (emitting()) {
      std::memmove(code_ + at + kRxNodeSize, code_ + at, size_ - at);
      code_[at] = kind;
      code_[at + 1] = 0;
      code_[at + 2] = 0;
    }
    size_ += kRxNodeSize;
  }

  // Points the last node of the chain that starts at `from` to `to`.
  void link_tail(int from, int to) {
    if (!emitting() || from == kNone || to == kNone) return;
    unsigned char* scan = code_ + from;
    for (;;) {
      const unsigned char* next = rx_next(scan);
      if (next == nullptr) break;
      scan = const_cast<unsigned char*>(next);
    }
    int at = static_cast<int>(scan - code_);
    // Distances are stored as positive numbers; only kBack counts backwards. They take 15 bits,
    // high byte first, so a distance of 300 is stored as 1 and 44.
    int offset = rx_kind(scan) == kBack ? at - to : to - at;
    scan[1] = static_cast<unsigned char>((offset >> 8) & 0x7F);
    scan[2] = static_cast<unsigned char>(offset & 0xFF);
  }

  // link_tail on the operand of a branch node; nothing for other kinds.
  void link_operand_tail(int node, int to) {
    if (!emitting() || node == kNone || rx_kind(code_ + node) != kBranch) return;
    link_tail(node + kRxNodeSize, to);
  }

  int open_node(int group) {
    // Groups 1 to 9 have the number in the node kind. Since no group is numbered 0, plain kOpen is
    // free to mean that the number follows in an operand byte; close_node() does the same with
    // kClose.
    if (group <= 9) return emit_node(static_cast<unsigned char>(kOpen + group));
    int node = emit_node(kOpen);
    emit_byte(static_cast<unsigned char>(group));
    return node;
  }

  int close_node(int group) {
    if (group <= 9) return emit_node(static_cast<unsigned char>(kClose + group));
    int node = emit_node(kClose);
    emit_byte(static_cast<unsigned char>(group));
    return node;
  }

  // The whole pattern, or a group after its "(".
  int expression(bool group, int* flags) {
    *flags = kHasWidth;
    int number = 0;
    int head = kNone;
    if (group) {
      if (next_group_ > kRxMaxGroups) return fail(RX_INTERNAL, "Too many ()");
      // The number is taken at the opening parenthesis, before the contents are parsed, so in
      // "((a)b)" the outer group is 1 and the inner one 2.
      number = next_group_++;
      head = open_node(number);
    }
    int alternative_flags = 0;
    int branch = alternative(&alternative_flags);
    if (branch == kNone) return kNone;
    if (head == kNone) {
      head = branch;
    } else {
      link_tail(head, branch);
    }
    merge_alternative_flags(alternative_flags, flags);
    while (*pos_ == '|') {
      ++pos_;
      branch = alternative(&alternative_flags);
      if (branch == kNone) return kNone;
      // Walking from the head appends each new branch behind the previous one, so the alternatives
      // form one chain in pattern order.
      link_tail(head, branch);
      merge_alternative_flags(alternative_flags, flags);
    }

    int ender = group ? close_node(number) : emit_node(kEnd);
    link_tail(head, ender);
    if (emitting()) {
      // Each branch's operand chain must also lead to the ender, or an alternative would stop
      // after its last piece. The walk passes over the open and close nodes too, which
      // link_operand_tail() ignores.
      for (const unsigned char* br = code_ + head; br != nullptr; br = rx_next(br)) {
        link_operand_tail(static_cast<int>(br - code_), ender);
      }
    }

    if (group) {
      if (*pos_ != ')') return fail(RX_PARENTHESES, "unterminated ()");
      ++pos_;
    } else if (*pos_ != '\0') {
      if (*pos_ == ')') return fail(RX_PARENTHESES, "unmatched ()");
      return fail(RX_INTERNAL, "internal error: junk on end");
    }
    return head;
  }

  static void merge_alternative_flags(int alternative_flags, int* flags) {
    // The whole has width only if every alternative does: "a|b*" can match the empty text, so it
    // loses kHasWidth. Starting with a repetition is the opposite: one such alternative is enough.
    if (!(alternative_flags & kHasWidth)) *flags &= ~kHasWidth;
    *flags |= alternative_flags & kStartsWithRepetition;
  }

  // A branch node followed by its pieces, up to "|", ")" or the end.
  int alternative(int* flags) {
    *flags = kWorst;
    int head = emit_node(kBranch);
    int chain = kNone;
    while (*pos_ != '\0' && *pos_ != '|' && *pos_ != ')') {
      int piece_flags = 0;
      int latest = piece(&piece_flags);
      if (latest == kNone) return kNone;
      *flags |= piece_flags & kHasWidth;
      // Only the first piece decides whether the alternative starts with a repetition, while any
      // piece with width gives width to the whole.
      if (chain == kNone) {
        *flags |= piece_flags & kStartsWithRepetition;
      } else {
        link_tail(chain, latest);
      }
      chain = latest;
    }
    // An empty alternative, as in "a|", still needs an operand behind its branch node;
    // link_operand_tail() later links this one to the ender.
    if (chain == kNone) emit_node(kNothing);
    return head;
  }

  // An atom and its optional quantifier.
  int piece(int* flags) {
    int atom_flags = 0;
    int item = atom(&atom_flags);
    if (item == kNone) return kNone;
    char op = *pos_;
    if (!is_quantifier(op)) {
      *flags = atom_flags;
      return item;
    }
    // Repeating something that can match the empty text could loop without advancing. So "(a*)*"
    // is refused, but "(a*)?" is accepted, as it runs its operand at most once.
    if (!(atom_flags & kHasWidth) && op != '?') {
      return fail(RX_QUANTIFIER, "*+ operand could be empty");
    }
    if (op == '*') {
      *flags = kStartsWithRepetition;
    } else if (op == '+') {
      *flags = kHasWidth | kStartsWithRepetition;
    } else {
      *flags = kWorst;
    }

    if (op == '*' && (atom_flags & kSimple)) {
      insert_node(kStar, item);
    } else if (op == '*') {
      // x* becomes a loop: branch(x, back to the branch) or nothing.
      insert_node(kBranch, item);
      // The order matters: kBack must be at the end of the operand's chain before the next line,
      // which walks to that end and points it back to the branch. The final kNothing lies directly
      // behind the second branch, so it is both that branch's operand and the exit of the loop.
      link_operand_tail(item, emit_node(kBack));
      link_operand_tail(item, item);
      link_tail(item, emit_node(kBranch));
      link_tail(item, emit_node(kNothing));
    } else if (op == '+' && (atom_flags & kSimple)) {
      insert_node(kPlus, item);
    } else if (op == '+') {
      // x+ becomes x, then branch(back to x) or nothing.
      int loop = emit_node(kBranch);
      // The item must lead to the loop branch before the exit is added, since the last link below
      // walks from the item through both branches. kBack is emitted right behind the loop branch
      // and so becomes its operand.
      link_tail(item, loop);
      link_tail(emit_node(kBack), item);
      link_tail(loop, emit_node(kBranch));
      link_tail(item, emit_node(kNothing));
    } else {
      // x? becomes branch(x) or nothing.
      insert_node(kBranch, item);
      link_tail(item, emit_node(kBranch));
      int nothing = emit_node(kNothing);
      link_tail(item, nothing);
      // The operand has its own chain, which the walk from the branch does not visit, so it needs
      // a separate link to the common exit.
      link_operand_tail(item, nothing);
    }
    ++pos_;
    if (is_quantifier(*pos_)) return fail(RX_QUANTIFIER, "nested *?+");
    return item;
  }

  int atom(int* flags) {
    *flags = kWorst;
    char c = *pos_++;
    switch (c) {
      case '^':
        return emit_node(kTextStart);
      case '$':
        return emit_node(kTextEnd);
      case '.':
        *flags |= kHasWidth | kSimple;
        return emit_node(kAny);
      case '[':
        *flags |= kHasWidth | kSimple;
        return bracket_set();
      case '(': {
        // A group never counts as kSimple, even around one character, because its open and close
        // nodes must run on each round. "(a)*" therefore becomes a loop of branches, while "a*"
        // becomes kStar.
        int group_flags = 0;
        int node = expression(true, &group_flags);
        if (node == kNone) return kNone;
        *flags |= group_flags & (kHasWidth | kStartsWithRepetition);
        return node;
      }
      case '\0':
      case '|':
      case ')':
        return fail(RX_INTERNAL, "internal error: \\0|) unexpected");
      case '?':
      case '+':
      case '*':
        return fail(RX_QUANTIFIER, "?+* follows nothing");
      case '\\':
        return escape(flags);
      default:
        --pos_;
        return literal_run(flags);
    }
  }

  // The set of "[...]"; the "[" is already consumed.
  int bracket_set() {
    int node;
    if (*pos_ == '^') {
      node = emit_node(kAnyBut);
      ++pos_;
    } else {
      node = emit_node(kAnyOf);
    }
    // A "]" or "-" in first place, also after "^", is a member of the set. "[]a]" thus holds "]"
    // and "a", and "[]" alone is unterminated. A backslash has no special meaning inside a set.
    if (*pos_ == ']' || *pos_ == '-') emit_byte(static_cast<unsigned char>(*pos_++));
    while (*pos_ != '\0' && *pos_ != ']') {
      if (*pos_ != '-') {
        emit_byte(static_cast<unsigned char>(*pos_++));
        continue;
      }
      ++pos_;
      if (*pos_ == ']' || *pos_ == '\0') {
        emit_byte('-');
        continue;
      }
      // The lower end was already emitted as an ordinary member, so the range continues one above
      // it: "[a-d]" writes a, then b, c and d. In "[a-a]" low is one above high, which passes the
      // check and adds nothing; "[b-a]" is refused. Going through unsigned char keeps bytes above
      // 127 in order.
      int low = static_cast<unsigned char>(pos_[-2]) + 1;
      int high = static_cast<unsigned char>(*pos_);
      if (low > high + 1) return fail(RX_RANGE, "invalid [] range");
      for (int b = low; b <= high; ++b) emit_byte(static_cast<unsigned char>(b));
      ++pos_;
    }
    // Measured before the terminating zero, after ranges are expanded and with repeated members
    // counted: "[a-d]" gives 4.
    longest_set_ = std::max(longest_set_, size_ - (node + kRxNodeSize));
    emit_byte(0);
    if (*pos_ != ']') return fail(RX_BRACKETS, "unmatched []");
    ++pos_;
    return node;
  }

  // A backslash sequence; the backslash is already consumed.
  int escape(int* flags) {
    char c = *pos_;
    if (c == '\0') return fail(RX_ESCAPE, "trailing \\");
    ++pos_;
    if (c == '<') return emit_node(kWordStart);
    if (c == '>') return emit_node(kWordEnd);
    *flags |= kHasWidth | kSimple;
    // The zero byte was ruled out above; strchr would otherwise find the terminator and take it
    // for a class letter.
    const char* letter = std::strchr(kClassLetters, c);
    bool complemented = false;
    if (letter == nullptr && c >= 'A' && c <= 'Z') {
      letter = std::strchr(kClassLetters, c - 'A' + 'a');
      complemented = true;
    }
    if (letter != nullptr) {
      int index = static_cast<int>(letter - kClassLetters);
      int node = emit_node(kClass);
      // The complement is stored as the inverted index: "\d" is 4 and "\D" is 251, so one byte
      // carries both the class and its negation.
      emit_byte(static_cast<unsigned char>(complemented ? ~index : index));
      return node;
    }
    // Any other character stands for itself, including letters without a class, such as "\e". It
    // gets a node of its own and is not joined to neighbouring literals.
    int node = emit_node(kExact);
    emit_byte(static_cast<unsigned char>(c));
    emit_byte(0);
    return node;
  }

  // The longest run of ordinary characters, less a last character that a
  // quantifier applies to.
  int literal_run(int* flags) {
    size_t length = std::strcspn(pos_, kMeta);
    if (length == 0) return fail(RX_INTERNAL, "internal error: strcspn 0");
    // A quantifier binds to one character only. For "abc*" this call emits "ab", and the next one
    // emits "c" with length 1, hence kSimple, which then becomes kStar.
    if (length > 1 && is_quantifier(pos_[length])) --length;
    *flags |= kHasWidth;
    if (length == 1) *flags |= kSimple;
    int node = emit_node(kExact);
    for (size_t i = 0; i < length; ++i) emit_byte(static_cast<unsigned char>(pos_[i]));
    emit_byte(0);
    pos_ += length;
    return node;
  }

  const char* pos_;
  unsigned char* code_;  // null while sizing
  long size_ = 0;
  int next_group_ = 1;
  long longest_set_ = 0;  // bytes of the longest "[...]" set
  int error_ = 0;
};

// The longest literal run on the chain of nodes from `scan` (of equal lengths
// the last): every match of the chain passes through each of its nodes.
const char* longest_literal(const unsigned char* scan, int32_t* length) {
  const char* longest = nullptr;
  size_t longest_length = 0;
  for (; scan != nullptr; scan = rx_next(scan)) {
    // Operands of branches, kStar and kPlus are not on this chain, so optional text is not
    // considered; nor is text inside a group: "(abc)d" yields "d". Without any literal the result
    // is null with length 0.
    if (rx_kind(scan) != kExact) continue;
    const char* text = reinterpret_cast<const char*>(rx_operand(scan));
    size_t text_length = std::strlen(text);
    if (text_length >= longest_length) {
      longest = text;
      longest_length = text_length;
    }
  }
  *length = static_cast<int32_t>(longest_length);
  return longest;
}

// Start character, anchoring, the literal every match must contain, and the
// prefilter's literal.
void set_hints(rx_program* program, int flags) {
  program->start_char = 0;
  program->anchored = 0;
  program->must = nullptr;
  program->must_length = 0;
  program->needle = nullptr;
  program->needle_length = 0;
  const unsigned char* first_branch = rx_code(program) + 1;
  const unsigned char* after = rx_next(first_branch);
  // With more than one alternative no single literal or start is common to all matches, so all
  // hints stay empty.
  if (after == nullptr || rx_kind(after) != kEnd) return;
  const unsigned char* scan = rx_operand(first_branch);
  if (rx_kind(scan) == kExact) {
    program->start_char = rx_operand(scan)[0];
  } else if (rx_kind(scan) == kTextStart) {
    program->anchored = 1;
  }
  program->needle = longest_literal(scan, &program->needle_length);
  // Both pointers refer to the same bytes inside the program's own code, so they last as long as
  // the program. For "a*bc" both are "bc"; for "abc" only the needle is set.
  if (!(flags & kStartsWithRepetition)) return;
  program->must = program->needle;
  program->must_length = program->needle_length;
}

}  // namespace

int re_comp(rx_program** out, const char* pattern) {
  if (out == nullptr) {
    rx_report_error("Invalid out regexp pointer");
    return RX_INVALID_ARGUMENT;
  }
  if (pattern == nullptr) {
    rx_report_error("Invalid expression");
    return RX_INVALID_ARGUMENT;
  }

  int flags = 0;
  Parser sizing(pattern, nullptr);
  // Pattern errors surface here, before anything is allocated, and the size found is what the
  // second pass will fill. Any change to the parser must advance the size equally in both passes,
  // or the writer would overrun the block.
  int rc = sizing.parse(&flags);
  if (rc != 0) return rc;
  if (sizing.size() > kRxMaxProgram) {
    rx_report_error("regexp too big");
    return RX_TOO_BIG;
  }

  auto* program = static_cast<rx_program*>(rx_malloc(sizeof(rx_program) + sizing.size()));
  if (program == nullptr) {
    rx_report_error("out of space");
    return RX_OUT_OF_MEMORY;
  }
  Parser writer(pattern, rx_code(program));
  rc = writer.parse(&flags);
  if (rc != 0) {
    rx_free(program);
    return rc;
  }
  // One more than the groups, since slot 0 is the whole match.
  program->slot_count = writer.groups() + 1;
  program->code_size = static_cast<int32_t>(writer.size());
  program->longest_set = static_cast<int32_t>(writer.longest_set());
  // The hints are read from the linked code, so this must come after the writing pass. The
  // caller's pointer is set only once everything has succeeded.
  set_hints(program, flags);
  rx_compute_first_set(program);
  *out = program;
  return RX_OK;
}
