#ifndef QUORVANTA_LIB_TIMER_H_
#define QUORVANTA_LIB_TIMER_H_

namespace quorvanta {

// A stopwatch in seconds over the monotonic clock, to the microsecond: a
// change of the system time moves no duration. The instants that start()
// and stop() return are monotonic readings, not times of day.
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

// The seconds that a successful probe answers: its elapsed time, but never
// less than one microsecond, so that no success reads as the 0 of a failure.
double probeSeconds(const Timer& timer);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_TIMER_H_
