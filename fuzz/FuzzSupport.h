// Helpers shared by the fuzz entry functions. Each entry function takes one
// input and runs it through one reader of the system; it aborts (so that the
// fuzzer keeps the input) when an invariant of that reader does not hold.
#ifndef QUORVANTA_FUZZ_FUZZSUPPORT_H_
#define QUORVANTA_FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/RecordingLogger.h"
#include "../tests/TempDir.h"
#include "minignulib/regexp_internal.h"

namespace qvfuzz {

// A pattern search cut off by its work budget takes the whole budget: a
// smaller one keeps runaway patterns inside the fuzzer's time-out.
inline const bool kSmallStepBudget = (rx_set_work_budget(1 << 22), true);

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline std::string asText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at its zero bytes into at most `parts` pieces; the last piece
// keeps any further zero bytes. Missing pieces are empty.
inline std::vector<std::string> splitAtZero(const uint8_t* data, size_t size, size_t parts) {
  std::vector<std::string> pieces;
  std::string input = asText(data, size);
  size_t start = 0;
  while (pieces.size() + 1 < parts) {
    size_t zero = input.find('\0', start);
    if (zero == std::string::npos) break;
    pieces.push_back(input.substr(start, zero - start));
    start = zero + 1;
  }
  pieces.push_back(start <= input.size() ? input.substr(start) : std::string());
  pieces.resize(parts);
  return pieces;
}

// One scratch directory per process, removed at exit.
inline const quorvanta::TempDir& scratch() {
  static quorvanta::TempDir* directory = new quorvanta::TempDir();
  static bool registered = std::atexit([] { delete directory; }) == 0;
  (void)registered;
  check(!directory->path().empty(), "scratch directory");
  return *directory;
}

using quorvanta::appendFile;
using quorvanta::writeFile;

// Installs a logger with every level on while the entry runs, so that the
// code that builds log texts runs too.
class LoggingEverything {
 private:
  quorvanta::RecordingLogger logger_;
  quorvanta::ScopedLogger installed_{&logger_};
};

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_FUZZSUPPORT_H_
