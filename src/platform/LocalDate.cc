/*
 * Converts the system clock to a local calendar date, unless a fixed date has been stored for
 * tests.
 */
#include "platform/LocalDate.h"

#include <ctime>

namespace quorvanta {
namespace platform {

namespace {

bool testDateSet = false;
LocalDate testDate = {0, 0, 0};

}  // namespace

LocalDate today() {
  if (testDateSet) return testDate;
  std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // struct tm counts years from 1900 and months from 0, so 109 and 0 mean January 2009.
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void setTodayForTesting(const LocalDate* date) {
  testDateSet = date != nullptr;
  if (date != nullptr) testDate = *date;
}

}  // namespace platform
}  // namespace quorvanta
