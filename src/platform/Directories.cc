/*
 * Chooses base directories from the environment. The variables are read anew at each call, so a
 * change takes effect at the next one.
 */
#include "platform/Directories.h"

#include <cstdlib>

namespace quorvanta {
namespace platform {

namespace {

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

std::string tempDirectory() { return environmentOr("TMPDIR", "/tmp"); }

std::string stateDirectory() { return environmentOr("QV_STATE_DIR", "/var/lib/quorvanta"); }

}  // namespace platform
}  // namespace quorvanta
