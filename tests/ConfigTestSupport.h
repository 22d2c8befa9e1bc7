/*
 * Turns a fixture's bare name into a path under QV_TEST_DATA_DIR, a macro that has to expand to a
 * string.
 */
#ifndef QUORVANTA_TESTS_CONFIGTESTSUPPORT_H_
#define QUORVANTA_TESTS_CONFIGTESTSUPPORT_H_

#include <string>

#include "TempDir.h"

namespace quorvanta {
namespace testing_support {

inline std::string dataFile(const std::string& name) {
  return std::string(QV_TEST_DATA_DIR) + "/" + name;
}

}  // namespace testing_support
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_CONFIGTESTSUPPORT_H_
