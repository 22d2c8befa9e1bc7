#ifndef QUORVANTA_LIB_TIMER_H_
#define QUORVANTA_LIB_TIMER_H_

namespace quorvanta {

// A stopwatch over the wall clock, in seconds with millisecond resolution.
class Timer {
 public:
  Timer() : start_(0), stop_(0) {}
  virtual ~Timer() {}

  double start();
  double stop();
  double elapsed() const { return stop_ - start_; }

 private:
  double start_;
  double stop_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_TIMER_H_
