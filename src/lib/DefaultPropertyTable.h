#ifndef QUORVANTA_LIB_DEFAULTPROPERTYTABLE_H_
#define QUORVANTA_LIB_DEFAULTPROPERTYTABLE_H_

#include <cstddef>

namespace quorvanta {

// One configuration key with its default, description and flags, in the order
// in which a new XML configuration lists them.
struct DefaultProperty {
  enum ReadAs { kText, kNumber };

  const char* key;
  ReadAs readAs;
  const char* defaultValue;
  int flags;
  const char* description;
  const char* commentBefore;  // a comment line written before the entry, or null
};

extern const DefaultProperty kDefaultProperties[];
extern const size_t kDefaultPropertyCount;

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_DEFAULTPROPERTYTABLE_H_
