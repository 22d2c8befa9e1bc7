/*
 * Checks that tempDirectory and stateDirectory take their answer from an environment variable, and
 * that an unset and an empty variable alike give the built-in default.
 */
#include "platform/Directories.h"

#include <cstdlib>
#include <string>

#include "ScopedEnv.h"
#include "gtest/gtest.h"

namespace quorvanta {
namespace platform {
namespace {

TEST(DirectoriesTest, EnvironmentOverridesTheDefaults) {
  struct Case {
    std::string (*directory)();
    const char* variable;
    const char* value;
    std::string expected;
  } cases[] = {
      {tempDirectory, "TMPDIR", nullptr, "/tmp"},
      {tempDirectory, "TMPDIR", "", "/tmp"},
      {tempDirectory, "TMPDIR", "/scratch", "/scratch"},
      {stateDirectory, "QV_STATE_DIR", nullptr, "/var/lib/quorvanta"},
      {stateDirectory, "QV_STATE_DIR", "", "/var/lib/quorvanta"},
      {stateDirectory, "QV_STATE_DIR", "/srv/qv", "/srv/qv"},
  };
  for (const Case& c : cases) {
    // The variable is set for one row at a time, and a null value means unset.
    ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(c.expected, c.directory()) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
