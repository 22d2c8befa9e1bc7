// The set of bytes that can begin a match, so that a search skips every
// position where no match can start.
#include <cstring>
#include <vector>

#include "minignulib/regexp_internal.h"

namespace {

// Walks the node graph depth first, following each alternative through to whatever comes after it.
// The set may hold bytes that start no match, which only costs attempts, but a missing byte would
// make the search skip a real match.
class FirstSetBuilder {
 public:
  FirstSetBuilder(const unsigned char* code, long size, unsigned char* set)
      : code_(code), visited_(static_cast<size_t>(size), false), set_(set) {}

  // Adds the first bytes of the matches that start at `node`; answers true
  // when such a match can be empty (or its start cannot be bounded).
  bool add_from(const unsigned char* node) {
    while (node != nullptr) {
      size_t at = static_cast<size_t>(node - code_);
      // A node seen before has its bytes added already or is still being walked, so loops in the
      // program end here. False loses nothing: a true answer unwinds the whole walk at once, so no
      // earlier visit can have found an empty match.
      if (visited_[at]) return false;
      visited_[at] = true;
      unsigned char kind = rx_kind(node);
      const unsigned char* next = rx_next(node);
      switch (kind) {
        case kExact:
          rx_set_add(set_, rx_operand(node)[0]);
          return false;
        case kAny:
        case kAnyOf:
        case kAnyBut:
        case kClass:
          add_single(node);
          return false;
        case kPlus:
          add_single(rx_operand(node));
          return false;
        // Zero repeats are allowed, so the next node can begin the match too: for a*b the set gets
        // both a and b, while a+b stops at a.
        case kStar:
          add_single(rx_operand(node));
          break;
        case kBranch:
          if (!rx_has_choice(node)) {
            next = rx_operand(node);
            break;
          }
          for (const unsigned char* alt = node; alt != nullptr && rx_kind(alt) == kBranch;
               alt = rx_next(alt)) {
            if (add_from(rx_operand(alt))) return true;
          }
          return false;
        // These consume no byte and are taken to hold, so the bytes of the node after them count.
        case kTextStart:
        case kWordStart:
        case kWordEnd:
        case kNothing:
        case kBack:
          break;
        default:
          if (rx_is_open(kind) || rx_is_close(kind)) break;
          return true;  // end, text end or unknown: an empty match is possible
      }
      node = next;
    }
    return true;
  }

 private:
  // First bytes of a node that matches exactly one character.
  void add_single(const unsigned char* node) {
    if (rx_add_single(node, set_)) return;
    for (int c = 1; c < 256; ++c) rx_set_add(set_, static_cast<unsigned char>(c));
  }

  const unsigned char* code_;
  std::vector<bool> visited_;
  unsigned char* set_;
};

}  // namespace

// Adds the bytes the node accepts as its first character, never zero, since that ends the text.
// False means the node is of another kind and nothing was added.
bool rx_add_single(const unsigned char* node, unsigned char* bits) {
  const unsigned char* operand = rx_operand(node);
  switch (rx_kind(node)) {
    case kExact:
      if (operand[0] != 0) rx_set_add(bits, operand[0]);
      return true;
    case kAny:
      for (int c = 1; c < 256; ++c) rx_set_add(bits, static_cast<unsigned char>(c));
      return true;
    case kAnyOf:
      for (; *operand != 0; ++operand) rx_set_add(bits, *operand);
      return true;
    case kAnyBut: {
      unsigned char listed[32] = {};
      for (; *operand != 0; ++operand) rx_set_add(listed, *operand);
      for (int c = 1; c < 256; ++c) {
        if (!rx_set_has(listed, static_cast<unsigned char>(c))) rx_set_add(bits, static_cast<unsigned char>(c));
      }
      return true;
    }
    case kClass:
      for (int c = 1; c < 256; ++c) {
        if (rx_in_class(static_cast<signed char>(operand[0]), static_cast<unsigned char>(c))) {
          rx_set_add(bits, static_cast<unsigned char>(c));
        }
      }
      return true;
    default:
      return false;
  }
}

void rx_compute_first_set(rx_program* program) {
  std::memset(program->first_set, 0, sizeof(program->first_set));
  const unsigned char* code = rx_code(program);
  FirstSetBuilder builder(code, program->code_size, program->first_set);
  // The first byte of the code is the magic number, so nodes start at offset 1.
  bool can_be_empty = builder.add_from(code + 1);
  program->has_first_set = can_be_empty ? 0 : 1;
  size_t count = 0;
  for (int c = 1; c < 256 && count < sizeof(program->first_chars); ++c) {
    if (rx_set_has(program->first_set, static_cast<unsigned char>(c))) {
      program->first_chars[count++] = static_cast<char>(c);
    }
  }
  // A full list leaves no room for the terminating zero; emptied, it sends the search to the bit
  // set instead.
  if (count == sizeof(program->first_chars)) count = 0;
  program->first_chars[count] = 0;
}
