// Option parser: short options (clustered, argument attached or in the next
// word), long options (argument after "=" or "#" or in the next word,
// unambiguous abbreviations accepted) and operands, with the argument vector
// permuted in place so that the operands end up last.
#include "minignulib/gnu_getopt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

char* gnu_optarg = nullptr;
int gnu_optind = 0;
int gnu_opterr = 1;
int gnu_optopt = 0;

namespace {

// Chosen by the option string's first character: "+" stops at the first operand, "-" returns each
// operand as result 1, and anything else moves operands behind the options.
enum class Ordering { kRequireOrder, kPermute, kReturnInOrder };

// Scan state between calls.
char* cluster = nullptr;  // next character of the current word to decode
// An empty range, with both ends equal, means that no operands are waiting to be moved.
int first_nonopt = 1;     // [first_nonopt, last_nonopt): skipped non-options
int last_nonopt = 1;
Ordering ordering = Ordering::kPermute;

// Differs from the -1 and 1 that fetch_word() can also answer, so the caller can tell "decode this
// word" from a final result.
constexpr int kKeepScanning = -2;

// A lone "-" counts as an operand, and so does an empty word.
bool is_operand(const char* word) { return word[0] != '-' || word[1] == '\0'; }

// The option string without its ordering character. The character is skipped
// on every call, so that it is never taken for an option and a leading ":"
// behind it keeps its meaning on later calls.
const char* option_characters(const char* optstring) {
  return (*optstring == '-' || *optstring == '+') ? optstring + 1 : optstring;
}

// Scanning begins at index 1 because argv[0] is the program name. Clearing the cluster drops a
// half-decoded word of an earlier vector.
void start_scan(const char* optstring) {
  gnu_optind = 1;
  first_nonopt = last_nonopt = 1;
  cluster = nullptr;
  if (*optstring == '-') {
    ordering = Ordering::kReturnInOrder;
  } else if (*optstring == '+') {
    ordering = Ordering::kRequireOrder;
  } else {
    ordering = Ordering::kPermute;
  }
}

// Reverses the half-open range [from, to); an empty or one-word range stays as it is.
void reverse(char** argv, int from, int to) {
  for (--to; from < to; ++from, --to) {
    char* word = argv[from];
    argv[from] = argv[to];
    argv[to] = word;
  }
}

// Fetches the next word to decode. Answers kKeepScanning with the cluster
// position set (and *long_word for a "--name" word), or the step's result.
int fetch_word(int argc, char** argv, bool with_long_options, bool* long_word) {
  *long_word = false;
  if (ordering == Ordering::kPermute) {
    // Options decoded since the last skipped run now lie behind it, so they are swapped in front
    // before more operands are skipped. This keeps the run contiguous.
    if (first_nonopt != last_nonopt && last_nonopt != gnu_optind) {
      gnu_permute_args(argv);
    } else if (last_nonopt != gnu_optind) {
      // No operands are waiting, so a new run starts at the current word.
      first_nonopt = gnu_optind;
    }
    while (gnu_optind < argc && is_operand(argv[gnu_optind])) ++gnu_optind;
    last_nonopt = gnu_optind;
  }

  // "--" ends the options. It is moved in front of the skipped operands like an option, and
  // everything after it joins the operand run without being looked at.
  if (gnu_optind < argc && std::strcmp(argv[gnu_optind], "--") == 0) {
    ++gnu_optind;
    if (first_nonopt != last_nonopt && last_nonopt != gnu_optind) {
      gnu_permute_args(argv);
    } else if (first_nonopt == last_nonopt) {
      first_nonopt = gnu_optind;
    }
    last_nonopt = gnu_optind = argc;
  }

  if (gnu_optind >= argc) {
    // Points the caller at the first operand: with "a -x b" the words become "-x a b" and
    // gnu_optind ends at 2.
    if (first_nonopt != last_nonopt) gnu_optind = first_nonopt;
    return -1;
  }

  char* word = argv[gnu_optind];
  // Reached with an operand only in the two orderings that do not permute.
  if (is_operand(word)) {
    if (ordering == Ordering::kReturnInOrder) {
      gnu_optarg = word;
      ++gnu_optind;
      return 1;
    }
    return -1;
  }

  *long_word = with_long_options && word[1] == '-';
  cluster = word + (*long_word ? 2 : 1);
  return kKeepScanning;
}

// Decodes the "--name" word at gnu_optind. Every path leaves the cluster at the word's end, so
// that the next call fetches a new word.
int long_option(int argc, char** argv, const gnu_option* longopts, int* longindex, bool colon_mode) {
  char* word = argv[gnu_optind];
  char* word_end = cluster + std::strlen(cluster);
  char* name_end = cluster + std::strcspn(cluster, "=#");
  size_t typed = static_cast<size_t>(name_end - cluster);

  int found = -1;
  bool exact = false;
  bool ambiguous = false;
  bool full_name_required = false;
  // An exact name wins at once, even after several prefix matches. With rows "verbose" and
  // "version", "--ver" is ambiguous but "--version" is accepted.
  for (int i = 0; longopts[i].name != nullptr; ++i) {
    if (std::strncmp(longopts[i].name, cluster, typed) != 0) continue;
    // One such row among the prefix matches is enough to refuse the abbreviation, even if another
    // matching row would allow it.
    if (longopts[i].has_arg & gnu_full_name_only) full_name_required = true;
    if (std::strlen(longopts[i].name) == typed) {
      found = i;
      exact = true;
      break;
    }
    if (found < 0) {
      found = i;
    } else {
      ambiguous = true;
    }
  }

  if (!exact && (full_name_required || ambiguous)) {
    if (gnu_opterr) {
      if (full_name_required) {
        stderr_message("unrecognized gnu_option `%s'", word);
      } else {
        stderr_message("gnu_option `%s' is ambiguous", word);
      }
    }
    cluster = word_end;
    ++gnu_optind;
    return 0;
  }
  if (found < 0) {
    if (gnu_opterr) stderr_message("unrecognized gnu_option `--%s'", cluster);
    cluster = word_end;
    ++gnu_optind;
    return 0;
  }

  const gnu_option& row = longopts[found];
  int kind = row.has_arg & gnu_argument_kind_mask;
  char* attached = *name_end != '\0' ? name_end + 1 : nullptr;
  // An empty attachment, as in "--name=", counts as no argument, so a required one is then looked
  // for in the next word. For an option without arguments it stays attached and is rejected below.
  if (attached != nullptr && kind != gnu_no_argument && *attached == '\0') attached = nullptr;
  ++gnu_optind;
  cluster = word_end;

  if (attached != nullptr) {
    if (kind == gnu_no_argument) {
      if (gnu_opterr) stderr_message("gnu_option `--%s' doesn't allow an argument", row.name);
      return 0;
    }
    gnu_optarg = attached;
  } else if (kind == gnu_required_argument) {
    // The next word is not consumed for such a row, even when one is there.
    bool attached_only = (row.has_arg & gnu_attached_argument) != 0;
    if (gnu_optind < argc && !attached_only) {
      gnu_optarg = argv[gnu_optind++];
    } else {
      if (gnu_opterr) {
        stderr_message("gnu_option `--%s%s' requires an argument", row.name, attached_only ? "=" : "");
      }
      return colon_mode ? ':' : 0;
    }
  }

  // Written only on success; after an error the caller sees the -1 set at entry.
  if (longindex != nullptr) *longindex = found;
  if (row.flag != nullptr) {
    *row.flag = row.val;
    return 0;
  }
  return row.val;
}

// Decodes one character of a cluster. gnu_optind moves on only with the word's last character:
// "-ab" answers 'a' with the index unchanged, then 'b' with it advanced.
int short_option(int argc, char** argv, const char* options, bool colon_mode) {
  unsigned char c = static_cast<unsigned char>(*cluster++);
  if (*cluster == '\0') ++gnu_optind;
  // ":" marks arguments in the option string, so it must not match as an option itself.
  const char* entry = c == ':' ? nullptr : std::strchr(options, c);
  if (entry == nullptr) {
    if (gnu_opterr) stderr_message("illegal gnu_option -- %c", c);
    gnu_optopt = c;
    return 0;
  }
  if (entry[1] != ':') return c;

  bool optional = entry[2] == ':';
  // The rest of the word is the argument, as "file" in "-ofile". The word was not yet counted as
  // consumed, hence the increment.
  if (*cluster != '\0') {
    gnu_optarg = cluster;
    ++gnu_optind;
  } else if (!optional) {
    // gnu_optind already points past the option's word here, so reaching argc means that no word
    // is left to take.
    if (gnu_optind >= argc) {
      if (gnu_opterr) stderr_message("gnu_option requires an argument -- %c", c);
      gnu_optopt = c;
      cluster = nullptr;
      return colon_mode ? ':' : 0;
    }
    gnu_optarg = argv[gnu_optind++];
  }
  // The argument used up the word; a null cluster makes the next call fetch a new one. An optional
  // argument that was not attached leaves gnu_optarg null.
  cluster = nullptr;
  return c;
}

}  // namespace

int gnu_getopt_internal(int argc, char** argv, const char* optstring, const gnu_option* longopts,
                        int* longindex) {
  gnu_optarg = nullptr;
  if (longindex != nullptr) *longindex = -1;
  if (optstring == nullptr) optstring = "";
  // Must come before the cluster test, since it discards the old cluster.
  if (gnu_optind == 0) start_scan(optstring);
  const char* options = option_characters(optstring);
  bool colon_mode = options[0] == ':';

  if (cluster == nullptr || *cluster == '\0') {
    bool long_word = false;
    int result = fetch_word(argc, argv, longopts != nullptr, &long_word);
    if (result != kKeepScanning) return result;
    if (long_word) return long_option(argc, argv, longopts, longindex, colon_mode);
  }
  return short_option(argc, argv, options, colon_mode);
}

int gnu_getopt_long(int argc, char** argv, const char* optstring, const gnu_option* longopts, int* longindex) {
  return gnu_getopt_internal(argc, argv, optstring, longopts, longindex);
}

int gnu_getopt(int argc, char** argv, const char* optstring) {
  return gnu_getopt_internal(argc, argv, optstring, nullptr, nullptr);
}

// Swaps two neighbouring blocks by three reversals. With operands a b at 1 and 2 and -x at 3,
// first is 1, last 3 and index 4: the whole range becomes -x b a, pivot is 2, and reversing each
// part gives -x a b. The operand run is then [2, 4), and both blocks keep their inner order.
void gnu_permute_args(char** argv) {
  int first = first_nonopt;
  int last = last_nonopt;
  int index = gnu_optind;
  reverse(argv, first, index);
  int pivot = first + (index - last);
  reverse(argv, first, pivot);
  reverse(argv, pivot, index);
  first_nonopt = pivot;
  last_nonopt = index;
}

int stderr_message(const char* format, ...) {
  // Holding the stream's lock across all the writes keeps a message in one piece when several
  // threads print. The lock is recursive, so the stdio calls inside can take it again.
  flockfile(stderr);
  std::fprintf(stderr, "[%li]: ", current_thread_id());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  int result = std::fflush(stderr);
  funlockfile(stderr);
  return result;
}

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }
