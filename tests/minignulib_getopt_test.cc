/*
 * Runs the option scanners gnu_getopt and gnu_getopt_long over whole command lines and compares
 * everything they give back. run() resets the scanner's globals, calls it until it returns -1 and
 * gathers results, arguments, long indexes, the reordered words and the error text in one Scan.
 * The tests then compare that with literal lists of Step. The state lives in globals, so a scan
 * must start from the reset, and gnu_optopt has to be read before the next scan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minignulib/gnu_getopt.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One return of the scanner. Comparison and printing are defined so that googletest can compare
// whole vectors of steps and show them when they differ.
struct Step {
  int result;
  std::string arg;  // "<null>" when gnu_optarg is null
  int index;        // long index out
  bool operator==(const Step& o) const { return result == o.result && arg == o.arg && index == o.index; }
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.result << ", " << s.arg << ", " << s.index << "}";
}

// Holds copies of all that a scan produced, so it stays valid after the words and the argv array
// in run() are gone.
struct Scan {
  std::vector<Step> steps;  // the final -1 included
  int optind;
  std::vector<std::string> argv;  // after permutation
  std::string err;
};

// Runs one whole scan from a fresh state, as the program entry does.
Scan run(std::vector<std::string> words, const char* optstring, const gnu_option* table = nullptr) {
  // The pointers lead into run()'s own copy of the words, which stays in place for the whole scan.
  // The scanner may reorder the pointers, and the closing null matches the argv of a real program.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  // Zero makes the scanner start afresh, dropping what it kept from the previous command line.
  // Messages are switched on again in case a test turned them off.
  gnu_optind = 0;
  gnu_opterr = 1;
  gnu_optopt = 0;
  Scan scan;
  CaptureStderr();
  // The limit turns a scan that never reaches -1 into a failed comparison instead of a hang.
  for (int guard = 0; guard < 50; ++guard) {
    // 99 marks an index that was not written. gnu_getopt has no index to write, so its steps keep
    // 99, while the long scanner is expected to set -1 when no long option matched.
    int index = 99;
    int result = table != nullptr ? gnu_getopt_long(argc, argv.data(), optstring, table, &index)
                                  : gnu_getopt(argc, argv.data(), optstring);
    // A std::string must not be built from a null pointer, so a missing argument is recorded as
    // the text "<null>".
    scan.steps.push_back({result, gnu_optarg != nullptr ? gnu_optarg : "<null>", table != nullptr ? index : 99});
    if (result == -1) break;
  }
  scan.err = GetCapturedStderr();
  scan.optind = gnu_optind;
  for (int i = 0; i < argc; ++i) scan.argv.push_back(argv[i]);
  return scan;
}

// Messages start with the id of the thread that printed them, so this must be called on the thread
// that ran the scan. On thread 12 the text "x" becomes "[12]: x" and a newline.
std::string message(const std::string& text) {
  return "[" + std::to_string(current_thread_id()) + "]: " + text + "\n";
}

// The order matters, since the expected steps hold positions in this table: version is 2 and
// install is 3.
const gnu_option kManagerOptions[] = {
    {"config", gnu_required_argument, nullptr, 'c'},
    {"help", gnu_no_argument, nullptr, 'h'},
    {"version", gnu_no_argument, nullptr, 'V'},
    {"install", gnu_no_argument, nullptr, 'i'},
    {"uninstall", gnu_no_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0},
};
// Here V takes an argument, though the table's version does not. So "-V 7" yields "7", while
// "--version" yields no argument.
const char kManagerString[] = "c:hV:id";
// The last step of a scan with a table. Scans without one end with index 99 instead and spell that
// step out.
const Step kEnd = {-1, "<null>", -1};

struct LongCase {
  std::vector<std::string> words;
  std::vector<Step> steps;
  int optind;
  std::string err;
};

// A unique prefix is enough: "--conf=x" gives 'c' with "x" at index 0. After "--config=" with
// nothing attached the next word is taken even if it starts with a dash, hence "-y" and optind 3.
// "--=x" has an empty name, which is a prefix of every entry and so ambiguous. A rejected option
// gives 0 and scanning goes on.
TEST(GnuGetoptTest, LongOptionsOfTheManagerTable) {
  const std::vector<LongCase> cases = {
      {{"prog", "--conf=x"}, {{'c', "x", 0}, kEnd}, 2, ""},
      {{"prog", "--config#x"}, {{'c', "x", 0}, kEnd}, 2, ""},
      {{"prog", "--config", "x"}, {{'c', "x", 0}, kEnd}, 3, ""},
      {{"prog", "--config=", "-y"}, {{'c', "-y", 0}, kEnd}, 3, ""},
      {{"prog", "--config"},
       {{0, "<null>", -1}, kEnd},
       2,
       message("gnu_option `--config' requires an argument")},
      {{"prog", "--in"}, {{'i', "<null>", 3}, kEnd}, 2, ""},
      {{"prog", "--", "-h"}, {kEnd}, 2, ""},
      {{"prog", "--help=1", "-h"},
       {{0, "<null>", -1}, {'h', "<null>", -1}, kEnd},
       3,
       message("gnu_option `--help' doesn't allow an argument")},
      {{"prog", "--=x"}, {{0, "<null>", -1}, kEnd}, 2, message("gnu_option `--=x' is ambiguous")},
      {{"prog", "--bogus=1", "--version"},
       {{0, "<null>", -1}, {'V', "<null>", 2}, kEnd},
       3,
       message("unrecognized gnu_option `--bogus=1'")},
      {{"prog", "-ic", "x"}, {{'i', "<null>", -1}, {'c', "x", -1}, kEnd}, 3, ""},
      {{"prog", "-cx", "-V", "7"}, {{'c', "x", -1}, {'V', "7", -1}, kEnd}, 4, ""},
  };
  for (const LongCase& c : cases) {
    Scan scan = run(c.words, kManagerString, kManagerOptions);
    EXPECT_EQ(scan.steps, c.steps) << c.words[1];
    EXPECT_EQ(scan.optind, c.optind) << c.words[1];
    EXPECT_EQ(scan.err, c.err) << c.words[1];
  }
}

TEST(GnuGetoptTest, AmbiguityExactMatchAndFullNameRows) {
  const gnu_option same_values[] = {
      {"install", gnu_required_argument, nullptr, 'i'},
      {"instance", gnu_required_argument, nullptr, 'i'},
      {nullptr, 0, nullptr, 0},
  };
  // "inst" is a prefix of both names, and that is ambiguous even though both entries have the same
  // value and argument mode.
  Scan scan = run({"prog", "--inst=1"}, "", same_values);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{0, "<null>", -1}, kEnd}));
  EXPECT_EQ(scan.err, message("gnu_option `--inst=1' is ambiguous"));

  const gnu_option exact_later[] = {
      {"verbose", gnu_no_argument, nullptr, 'b'},
      {"verb", gnu_no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  // "verb" is also a prefix of the earlier "verbose", but the exact name wins wherever it stands,
  // so index 1 is reported.
  scan = run({"prog", "--verb"}, "", exact_later);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{'v', "<null>", 1}, kEnd}));

  const gnu_option full_name[] = {
      {"version", gnu_no_argument | gnu_full_name_only, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The full-name flag turns abbreviations off for the entry: "--ver" is unrecognized and only
  // "--version" matches.
  scan = run({"prog", "--ver", "--version"}, "", full_name);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{0, "<null>", -1}, {'V', "<null>", 0}, kEnd}));
  EXPECT_EQ(scan.err, message("unrecognized gnu_option `--ver'"));
}

TEST(GnuGetoptTest, ArgumentModesFlagTargetAndColonMode) {
  int flag = 0;
  const gnu_option table[] = {
      {"level", gnu_optional_argument, nullptr, 'l'},
      {"key", gnu_required_argument | gnu_attached_argument, nullptr, 'k'},
      {"quiet", gnu_no_argument, &flag, 7},
      {"name", gnu_required_argument, nullptr, 'n'},
      {nullptr, 0, nullptr, 0},
  };
  // An optional argument counts only when attached and not empty, so "--level" and "--level=" both
  // give null. "--quiet" stores 7 through its flag pointer and returns 0; its index 2 tells it
  // from an error, which returns 0 with index -1. "--key" accepts an attached value only, so the
  // final "v" is not consumed and stays as the operand at index 7.
  Scan scan = run({"prog", "--level=3", "--level", "--level=", "--quiet", "--key=v", "--key", "v"}, "", table);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{'l', "3", 0},
                                           {'l', "<null>", 0},
                                           {'l', "<null>", 0},
                                           {0, "<null>", 2},
                                           {'k', "v", 1},
                                           {0, "<null>", -1},
                                           kEnd}));
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(scan.err, message("gnu_option `--key=' requires an argument"));
  EXPECT_EQ(scan.optind, 7);
  EXPECT_EQ(scan.argv[7], "v");

  // A leading colon makes a missing argument return ':' instead of 0. The message is still
  // printed.
  scan = run({"prog", "--name"}, ":", table);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{':', "<null>", -1}, kEnd}));
  scan = run({"prog", "-c"}, ":c:");
  EXPECT_EQ(scan.steps.front().result, ':');
  EXPECT_EQ(gnu_optopt, 'c');
  EXPECT_EQ(scan.err, message("gnu_option requires an argument -- c"));

  scan = run({"prog", "-c"}, "c:");
  EXPECT_EQ(scan.steps.front().result, 0);

  // Two colons mean an optional argument that must be attached: "-afoo" gives "foo", but the
  // separate "foo" stays an operand at index 3.
  scan = run({"prog", "-afoo", "-a", "foo"}, "a::");
  EXPECT_EQ(scan.steps, (std::vector<Step>{{'a', "foo", 99}, {'a', "<null>", 99}, {-1, "<null>", 99}}));
  EXPECT_EQ(scan.optind, 3);
}

TEST(GnuGetoptTest, IllegalShortOptionGoesOn) {
  // After rejecting q the scan goes on inside the same word and finds h. The colons in the option
  // string are only markers, so "-:" is illegal too.
  Scan scan = run({"prog", "-qh", "-:"}, kManagerString, kManagerOptions);
  EXPECT_EQ(scan.steps, (std::vector<Step>{{0, "<null>", -1}, {'h', "<null>", -1}, {0, "<null>", -1}, kEnd}));
  EXPECT_EQ(gnu_optopt, ':');
  EXPECT_EQ(scan.err, message("illegal gnu_option -- q") + message("illegal gnu_option -- :"));

  // This call is made directly because run() would set gnu_opterr back to 1. An illegal option
  // must still return 0, now without a message.
  gnu_opterr = 0;
  std::vector<std::string> words = {"prog", "-q"};
  char* argv[] = {&words[0][0], &words[1][0], nullptr};
  gnu_optind = 0;
  CaptureStderr();
  EXPECT_EQ(gnu_getopt(2, argv, "h"), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  gnu_opterr = 1;
}

TEST(GnuGetoptTest, Orderings) {
  // By default operands are moved behind the options: "-c f" goes in front of a, and optind 3
  // points at the first operand.
  Scan scan = run({"prog", "a", "-c", "f", "b"}, "c:");
  EXPECT_EQ(scan.steps, (std::vector<Step>{{'c', "f", 99}, {-1, "<null>", 99}}));
  EXPECT_EQ(scan.argv, (std::vector<std::string>{"prog", "-c", "f", "a", "b"}));
  EXPECT_EQ(scan.optind, 3);

  // The "--" moves to the front with the options, so optind 4 is just past it, and e follows the
  // operands that were skipped earlier.
  scan = run({"prog", "a", "-x", "b", "c", "-y", "d", "--", "e"}, "xy");
  EXPECT_EQ(scan.argv, (std::vector<std::string>{"prog", "-x", "-y", "--", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(scan.optind, 4);

  // A lone dash is an operand, so it is moved behind -h like any other.
  scan = run({"prog", "-", "-h"}, "h");
  EXPECT_EQ(scan.steps.front().result, 'h');
  EXPECT_EQ(scan.argv, (std::vector<std::string>{"prog", "-h", "-"}));
  EXPECT_EQ(scan.optind, 2);

  // A leading plus stops the scan at the first operand, so -c is never seen and nothing moves.
  scan = run({"prog", "a", "-c", "f"}, "+c:");
  EXPECT_EQ(scan.steps, (std::vector<Step>{{-1, "<null>", 99}}));
  EXPECT_EQ(scan.optind, 1);

  // A leading minus keeps the order and returns each operand as result 1 with the word as its
  // argument.
  scan = run({"prog", "a", "-c", "f", "b"}, "-c:");
  EXPECT_EQ(scan.steps,
            (std::vector<Step>{{1, "a", 99}, {'c', "f", 99}, {1, "b", 99}, {-1, "<null>", 99}}));

  // The ordering character is never an option, on later calls either.
  scan = run({"prog", "-c", "-+"}, "+c");
  EXPECT_EQ(scan.steps, (std::vector<Step>{{'c', "<null>", 99}, {0, "<null>", 99}, {-1, "<null>", 99}}));
  EXPECT_EQ(scan.err, message("illegal gnu_option -- +"));

  scan = run({"prog"}, "c");
  EXPECT_EQ(scan.steps, (std::vector<Step>{{-1, "<null>", 99}}));
  EXPECT_EQ(scan.optind, 1);
}

TEST(GnuGetoptTest, StderrMessageFormat) {
  CaptureStderr();
  // The result is 0 on success, not a character count as with printf.
  EXPECT_EQ(stderr_message("value %d of %s", 3, "x"), 0);
  EXPECT_EQ(GetCapturedStderr(), message("value 3 of x"));
  EXPECT_GT(current_thread_id(), 0);
}

}  // namespace
