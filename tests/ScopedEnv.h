#ifndef QUORVANTA_TESTS_SCOPEDENV_H_
#define QUORVANTA_TESTS_SCOPEDENV_H_

#include <cstdlib>
#include <string>

namespace quorvanta {

// Sets (or, given null, clears) an environment variable for the life of the
// scope, then restores what it was.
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
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool hadOld_;
  std::string old_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_SCOPEDENV_H_
