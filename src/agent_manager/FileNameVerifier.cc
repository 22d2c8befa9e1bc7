/*
 * Accepts an upgrade file name when it is a bare name that carries the expected platform,
 * architecture and package extension.
 */
#include "agent_manager/FileNameVerifier.h"

#include "lib/LogManager.h"

namespace quorvanta {

namespace {

const char* const kPackageExtension = ".qvp";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The first failed test picks the answer, so a name with a separator is reported as invalid
// whatever else it lacks.
std::string check(const std::string& fileName, bool plain, const std::string& platformTag,
                  const std::string& architectureTag) {
  if (!plain) return "FAILURE! Invalid upgrade file name.";
  if (!contains(fileName, platformTag)) {
    return "FAILURE! Unable to verify operating system of upgrade file name.";
  }
  if (!contains(fileName, architectureTag)) {
    return "FAILURE! Unable to verify architecture of upgrade file name.";
  }
  if (!contains(fileName, kPackageExtension)) return "FAILURE! Incorrect upgrade file extension.";
  return "SUCCESS";
}

}  // namespace

FileNameVerifier::FileNameVerifier(const std::string& platform, const std::string& architecture)
    : platformTag_("_" + platform + "_"), architectureTag_("_" + architecture + "_") {}

// No separator, drive or parent reference, and no zero byte, at which the
// file system would cut the name short.
bool FileNameVerifier::isPlainFileName(const std::string& fileName) {
  // The length 4 is needed because the literal holds a zero byte, at which the string would
  // otherwise end. An empty name passes here but fails the platform test.
  return fileName.find_first_of(std::string("\\/:\0", 4)) == std::string::npos &&
         !contains(fileName, "..");
}

std::string FileNameVerifier::verifyFileName(const std::string& fileName) const {
  std::string result =
      check(fileName, isPlainFileName(fileName), platformTag_, architectureTag_);
  QV_LOG_DEBUG("VerifyFileName result: " << result);
  return result;
}

}  // namespace quorvanta
