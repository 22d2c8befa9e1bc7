/*
 * Runs fuzzRegexpDifferential on each libFuzzer input, with shell commands refused.
 */
#include "RegexpDifferentialEntry.h"
#include "NoCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qvfuzz::fuzzRegexpDifferential(data, size);
}
