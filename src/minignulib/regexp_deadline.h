// The wall-clock backstop of one search: it has passed once the search has
// run a given time by the monotonic clock, counted from the first reading.
// The engines read it only every so many units of work, so that their
// answers depend on their budgets alone except on a machine too loaded for
// those to hold, and a search that ends within those units never reads the
// clock at all.
//
// Not thread-safe: one object per search.
#ifndef QUORVANTA_MINIGNULIB_REGEXP_DEADLINE_H_
#define QUORVANTA_MINIGNULIB_REGEXP_DEADLINE_H_

#include <chrono>

class RxDeadline {
 public:
  // Work units (or walk steps) between two readings of the clock.
  static constexpr long long kCheckEvery = 1LL << 20;

  // Passes `limit_ms` after the first reading, which starts it (and so is
  // never past it); a negative limit never passes.
  explicit RxDeadline(long long limit_ms) : limit_ms_(limit_ms) {}

  // Reads the clock; true from the first reading past the limit on.
  bool passed();
  // Whether a reading was past the limit, without reading the clock.
  bool has_passed() const { return passed_; }

 private:
  std::chrono::steady_clock::time_point end_;
  long long limit_ms_;
  bool started_ = false;
  bool passed_ = false;
};

#endif  // QUORVANTA_MINIGNULIB_REGEXP_DEADLINE_H_
