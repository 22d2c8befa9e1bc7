#ifndef QUORVANTA_LIB_SCOPED_ARRAY_H_
#define QUORVANTA_LIB_SCOPED_ARRAY_H_

#include <cstddef>

namespace quorvanta {

// Owns an array made with new[] and releases it with delete[] when it goes
// out of scope.
template <typename T>
class scoped_array {
 public:
  explicit scoped_array(T* array) : array_(array) {}
  virtual ~scoped_array() { delete[] array_; }

  scoped_array(const scoped_array&) = delete;
  scoped_array& operator=(const scoped_array&) = delete;

  // Unchecked.
  T& operator[](size_t index) const { return array_[index]; }

 private:
  T* array_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_SCOPED_ARRAY_H_
