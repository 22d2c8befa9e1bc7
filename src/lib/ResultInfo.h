#ifndef QUORVANTA_LIB_RESULTINFO_H_
#define QUORVANTA_LIB_RESULTINFO_H_

#include <cstdint>
#include <string>

namespace quorvanta {

// The answer of one metric request: its value text and when it was made
// (whole seconds since 1970-01-01 UTC). The receiver owns it.
class ResultInfo {
 public:
  explicit ResultInfo(int64_t value);      // decimal
  explicit ResultInfo(double value);       // fixed point, six decimals
  explicit ResultInfo(const char* value);
  explicit ResultInfo(const std::string& value);
  virtual ~ResultInfo();

  std::string getValue() const { return value_; }
  int64_t getTime() const { return time_; }

 private:
  void stamp();

  std::string value_;
  int64_t time_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_RESULTINFO_H_
