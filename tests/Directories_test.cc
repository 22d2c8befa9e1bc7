#include "platform/Directories.h"

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace quorvanta {
namespace platform {
namespace {

// Sets or clears an environment variable for the life of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool hadOld_;
  std::string old_;
};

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
    ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(c.expected, c.directory()) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
