// The option parser over an arbitrary argument vector, with the manager's
// option string or one from the input, and a long table that uses every
// argument mode and flag bit.
// Input: option string, zero byte, then the words separated by zero bytes.
#ifndef QUORVANTA_FUZZ_GETOPTENTRY_H_
#define QUORVANTA_FUZZ_GETOPTENTRY_H_

#include <algorithm>

#include "FuzzSupport.h"
#include "minignulib/gnu_getopt.h"

namespace qvfuzz {

// Splits the input into an option string and up to 64 words, builds a writable argv from them and
// calls gnu_getopt_long until it returns -1. Each step checks the scan index, the long index and
// where gnu_optarg points; afterwards argv must hold the same pointers, at most reordered. The
// parser's position lives in the global gnu_optind, so it is set to 0 before and after the scan.
inline int fuzzGetopt(const uint8_t* data, size_t size) {
  const size_t kMaxWords = 64;
  std::vector<std::string> parts = splitAtZero(data, size, kMaxWords + 1);
  std::string optstring = parts[0].empty() ? "c:hV:id" : parts[0];
  std::vector<std::string> words(1, "prog");
  // splitAtZero pads its result to the full count, so trailing empty pieces are dropped; empty
  // words between others stay.
  size_t used = parts.size();
  while (used > 1 && parts[used - 1].empty()) --used;
  words.insert(words.end(), parts.begin() + 1, parts.begin() + static_cast<long>(used));

  // argv points into these buffers, so storage must not change once the pointers are taken. Each
  // copy includes its terminating zero.
  std::vector<std::vector<char>> storage;
  for (const std::string& word : words) storage.emplace_back(word.c_str(), word.c_str() + word.size() + 1);
  std::vector<char*> argv;
  for (std::vector<char>& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::vector<char*> original(argv);
  const int argc = static_cast<int>(words.size());

  static int flag = 0;
  static const gnu_option table[] = {
      {"config", gnu_required_argument, nullptr, 'c'},
      {"help", gnu_no_argument, nullptr, 'h'},
      {"version", gnu_no_argument | gnu_full_name_only, nullptr, 'V'},
      {"install", gnu_no_argument, nullptr, 'i'},
      {"instance", gnu_optional_argument, &flag, 7},
      {"key", gnu_required_argument | gnu_attached_argument, nullptr, 'k'},
      {nullptr, 0, nullptr, 0},
  };

  // Bounds the loop: "prog" and "-id" give 5 + 4 = 9, so the tenth call at the latest must return
  // -1.
  size_t characters = 0;
  for (const std::string& word : words) characters += word.size() + 1;
  gnu_optind = 0;
  for (size_t steps = 0;; ++steps) {
    check(steps <= characters, "every step consumes input");
    int index = 0;
    int result = gnu_getopt_long(argc, argv.data(), optstring.c_str(), table, &index);
    check(gnu_optind >= 1 && gnu_optind <= argc, "scan index inside the vector");
    if (result == -1) break;
    check(index >= -1 && index < 6, "long index");
    if (gnu_optarg != nullptr) {
      bool inside = false;
      for (std::vector<char>& word : storage) {
        // The range includes the terminating zero, so an empty argument still counts as inside its
        // word.
        inside = inside || (gnu_optarg >= word.data() && gnu_optarg < word.data() + word.size());
      }
      check(inside, "argument points into a word");
    }
  }

  // Pointers are compared, not text, so swapping in another word with equal text would be noticed.
  std::vector<char*> before(original.begin(), original.end() - 1);
  std::vector<char*> after(argv.begin(), argv.end() - 1);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  check(before == after && argv[0] == original[0] && argv[argc] == nullptr,
        "the vector is only permuted");
  gnu_optind = 0;
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_GETOPTENTRY_H_
