#ifndef QUORVANTA_PLATFORM_LOCALDATE_H_
#define QUORVANTA_PLATFORM_LOCALDATE_H_

namespace quorvanta {
namespace platform {

struct LocalDate {
  int year;   // such as 2009
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Today's date in the local time zone, or the date set for tests.
LocalDate today();

// Makes today() answer this date until it is called again with null. For
// tests of dated file names; not for use while other threads ask.
void setTodayForTesting(const LocalDate* date);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_LOCALDATE_H_
