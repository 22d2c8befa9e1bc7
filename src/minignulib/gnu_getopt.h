// Command-line option parser in the getopt_long style, with process-wide
// state. Call gnu_getopt_long() until it answers -1; set gnu_optind to 0
// before scanning a new argument vector.
#ifndef QUORVANTA_MINIGNULIB_GNU_GETOPT_H_
#define QUORVANTA_MINIGNULIB_GNU_GETOPT_H_

// Argument modes of a long option (low four bits; any other kind is
// optional), and the two flag bits.
constexpr int gnu_no_argument = 0;
constexpr int gnu_required_argument = 1;
constexpr int gnu_optional_argument = 2;
constexpr int gnu_argument_kind_mask = 0xF;
constexpr int gnu_full_name_only = 0x10;      // abbreviations are not accepted
constexpr int gnu_attached_argument = 0x20;   // the argument must follow "=" or "#"

// One row of the long-option table; a row with a null name ends it.
struct gnu_option {
  const char* name;
  int has_arg;
  int* flag;  // when set, the value is stored there and the result is 0
  int val;
};

extern char* gnu_optarg;  // argument of the option just returned
extern int gnu_optind;    // next word to scan; 0 starts a new scan
extern int gnu_opterr;    // non-zero: diagnostics are printed
extern int gnu_optopt;    // option character of the last short-option error

int gnu_getopt_long(int argc, char** argv, const char* optstring, const gnu_option* longopts, int* longindex);
int gnu_getopt(int argc, char** argv, const char* optstring);
int gnu_getopt_internal(int argc, char** argv, const char* optstring, const gnu_option* longopts,
                        int* longindex);

// Moves the options that follow the skipped non-options in front of them.
void gnu_permute_args(char** argv);

// Writes "[<thread id>]: ", the formatted text and "\n" to standard error and
// flushes it; answers the flush result.
int stderr_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The operating system's identifier of the calling thread.
long current_thread_id();

#endif  // QUORVANTA_MINIGNULIB_GNU_GETOPT_H_
