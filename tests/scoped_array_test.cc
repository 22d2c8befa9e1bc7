/*
 * Counts destructor runs in a static counter, which each test resets first, to show that
 * scoped_array destroys its whole array once when its scope ends, whether normally or by an
 * exception.
 */
#include "lib/scoped_array.h"

#include <stdexcept>

#include "gtest/gtest.h"

namespace quorvanta {
namespace {

struct Counted {
  static int destroyed;
  ~Counted() { ++destroyed; }
  int value = 0;
};
int Counted::destroyed = 0;

TEST(ScopedArrayTest, ReleasesTheArrayOnceAtScopeEnd) {
  Counted::destroyed = 0;
  {
    scoped_array<Counted> items(new Counted[3]);
    items[2].value = 7;
    EXPECT_EQ(7, items[2].value);
    EXPECT_EQ(0, Counted::destroyed);
  }
  EXPECT_EQ(3, Counted::destroyed);
}

TEST(ScopedArrayTest, ReleasesTheArrayWhenAnExceptionLeavesTheScope) {
  Counted::destroyed = 0;
  try {
    scoped_array<Counted> items(new Counted[4]);
    // Unwinding destroys items before the handler is entered.
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(4, Counted::destroyed);
}

}  // namespace
}  // namespace quorvanta
